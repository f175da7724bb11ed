/* The plain-C floor for one call: the same list built with the bare R API,
 * with and without the RNG synchronisation that every pelvarinKos call makes.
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
