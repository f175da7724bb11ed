/* The greeting in plain C, registered as pelvarinKos registers its own. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

/* x and y stay protected because each later allocation may trigger a garbage collection. */
static SEXP hello_world(void) {
  SEXP x = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(x, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(x, 1, Rf_mkChar("bar"));
  SEXP y = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(y)[0] = 0.0;
  REAL(y)[1] = 1.0;
  SEXP z = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(z, 0, x);
  SET_VECTOR_ELT(z, 1, y);
  /* z now keeps x and y reachable, and nothing allocates before the return, so all three can be
     released together. */
  UNPROTECT(3);
  return z;
}

static const R_CallMethodDef call_routine_table[] = {
    {"_pelvarinFloor_hello_world", (DL_FUNC)&hello_world, 0}, {NULL, NULL, 0}};

void R_init_pelvarinFloor(DllInfo *dll) {
  R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
