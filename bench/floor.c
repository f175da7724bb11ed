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
