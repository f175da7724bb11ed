/* Known faults, each one that a memory tool must catch. They are here only
 * to prove that a gate which passes the package's code is live. */

#include <R.h>
#include <Rinternals.h>
#include <stdlib.h>

/* Reads one element past the end of a freshly allocated vector of n doubles.
 * A large vector has a malloc block of its own, so the read leaves memory
 * that R owns; a small one would land inside one of R's pages. */
SEXP hazard_read_past_end(SEXP n) {
  R_xlen_t len = (R_xlen_t)Rf_asReal(n);
  SEXP v = PROTECT(Rf_allocVector(REALSXP, len));
  double *p = REAL(v);
  for (R_xlen_t i = 0; i < len; i++) p[i] = 0.0;
  double past = p[len];
  UNPROTECT(1);
  return Rf_ScalarLogical(past == 0.0);
}

/* Adds one to x, which overflows for .Machine$integer.max. */
SEXP hazard_signed_overflow(SEXP x) {
  int i = Rf_asInteger(x);
  return Rf_ScalarInteger(i + 1);
}

/* Keeps a vector unprotected across an allocation. Under gctorture the
 * second allocation collects the first vector and reuses its cell, so the sum
 * comes out as 4 instead of 3. */
SEXP hazard_unprotected(void) {
  SEXP a = Rf_allocVector(REALSXP, 1);
  REAL(a)[0] = 1.0;
  SEXP b = PROTECT(Rf_allocVector(REALSXP, 1));
  REAL(b)[0] = 2.0;
  double sum = REAL(a)[0] + REAL(b)[0];
  UNPROTECT(1);
  return Rf_ScalarReal(sum);
}

/* Returns with one protection still on the stack. */
SEXP hazard_unbalanced_protect(void) {
  PROTECT(Rf_allocVector(REALSXP, 1));
  return R_NilValue;
}

/* Allocates a mebibyte and loses it: a leak of the module's own. */
SEXP hazard_leak(void) {
  char *lost = malloc(1 << 20);
  if (lost != NULL) lost[0] = 1;
  return Rf_ScalarLogical(lost != NULL);
}
