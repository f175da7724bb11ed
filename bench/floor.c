/* The plain-C floor for one call: the same list built with the bare R API,
 * with and without the RNG synchronisation that every call of the package makes.
 */

#include <R.h>
#include <Rinternals.h>

SEXP floor_plain(void) {
  SEXP x = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(x, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(x, 1, Rf_mkChar("bar"));
  SEXP y = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(y)[0] = 0.0;
  REAL(y)[1] = 1.0;
  SEXP z = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(z, 0, x);
  SET_VECTOR_ELT(z, 1, y);
  UNPROTECT(3);
  return z;
}

SEXP floor_rng(void) {
  GetRNGstate();
  SEXP z = PROTECT(floor_plain());
  PutRNGstate();
  UNPROTECT(1);
  return z;
}

/* The benchmark's three-argument work in plain C, with the same RNG
 * synchronisation: x * by as a new double vector, for a non-empty label. */
SEXP floor_three_rng(SEXP x, SEXP by, SEXP label) {
  GetRNGstate();
  SEXP xs = PROTECT(Rf_coerceVector(x, REALSXP));
  double b = Rf_asReal(by);
  if (!Rf_isString(label) || Rf_length(label) != 1 ||
      CHAR(STRING_ELT(label, 0))[0] == '\0') {
    PutRNGstate();
    Rf_error("`label` must not be empty");
  }
  R_xlen_t n = Rf_xlength(xs);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  const double *in = REAL(xs);
  double *o = REAL(out);
  for (R_xlen_t i = 0; i < n; ++i) o[i] = in[i] * b;
  PutRNGstate();
  UNPROTECT(2);
  return out;
}

/* The per-parameter work in plain C, with the same RNG synchronisation: the
 * sum of the first elements of 1, 3, 6 or 12 double vectors (coerced as the
 * others convert them), or of 12 doubles. */
static double first(SEXP x) {
  SEXP d = PROTECT(Rf_coerceVector(x, REALSXP));
  double v = REAL(d)[0];
  UNPROTECT(1);
  return v;
}
SEXP floor_vectors_1(SEXP a) {
  GetRNGstate();
  SEXP out = PROTECT(Rf_ScalarReal(first(a)));
  PutRNGstate();
  UNPROTECT(1);
  return out;
}
SEXP floor_vectors_3(SEXP a, SEXP b, SEXP c) {
  GetRNGstate();
  SEXP out = PROTECT(Rf_ScalarReal(first(a) + first(b) + first(c)));
  PutRNGstate();
  UNPROTECT(1);
  return out;
}
SEXP floor_vectors_6(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f) {
  GetRNGstate();
  SEXP out = PROTECT(Rf_ScalarReal(first(a) + first(b) + first(c) + first(d) +
                                   first(e) + first(f)));
  PutRNGstate();
  UNPROTECT(1);
  return out;
}
SEXP floor_vectors_12(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f, SEXP g,
                      SEXP h, SEXP i, SEXP j, SEXP k, SEXP l) {
  GetRNGstate();
  SEXP out = PROTECT(Rf_ScalarReal(first(a) + first(b) + first(c) + first(d) +
                                   first(e) + first(f) + first(g) + first(h) +
                                   first(i) + first(j) + first(k) + first(l)));
  PutRNGstate();
  UNPROTECT(1);
  return out;
}
SEXP floor_scalars_12(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f, SEXP g,
                      SEXP h, SEXP i, SEXP j, SEXP k, SEXP l) {
  GetRNGstate();
  SEXP out = PROTECT(Rf_ScalarReal(Rf_asReal(a) + Rf_asReal(b) + Rf_asReal(c) +
                                   Rf_asReal(d) + Rf_asReal(e) + Rf_asReal(f) +
                                   Rf_asReal(g) + Rf_asReal(h) + Rf_asReal(i) +
                                   Rf_asReal(j) + Rf_asReal(k) + Rf_asReal(l)));
  PutRNGstate();
  UNPROTECT(1);
  return out;
}
