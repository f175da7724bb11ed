/* The plain-C floor's greeting (bench/floor.c, which bench/setup.R copies
 * beside this file), registered as the package registers its own. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

SEXP floor_plain(void);

static const R_CallMethodDef call_routine_table[] = {
    {"_benchFloor_hello_world", (DL_FUNC)&floor_plain, 0},
    {NULL, NULL, 0}};

void R_init_benchFloor(DllInfo *dll) {
  R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
