// The module's meeting point with R: one bridge per routine, the table of
// .Call routines, and the init hook that registers it.
//
// To add a routine: declare it in routines/routines.h, define it under
// routines/, add a bridge below named _pelvarinKos_<routine> that takes one
// SEXP per parameter and hands them to guarded_call(), and give the bridge a
// row in call_routine_table with that many arguments. README's "Adding a
// routine" has every step.

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "../routines/routines.h"
#include "bridge.h"

extern "C" SEXP _pelvarinKos_rcpp_hello_world() {
  return binding::guarded_call(rcpp_hello_world);
}

// Each entry is cast to DL_FUNC through any_function, the type that the
// compilers take as any function's, so that a bridge with parameters does
// not warn (-Wcast-function-type).
typedef void (*any_function)(void);

// clang-format off
static const R_CallMethodDef call_routine_table[] = {
    // name                           entry                                                   args
    {"_pelvarinKos_rcpp_hello_world", (DL_FUNC)(any_function) &_pelvarinKos_rcpp_hello_world, 0},
    {NULL,                            NULL,                                                   0}
};
// clang-format on

extern "C" attribute_visible void R_init_pelvarinKos(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
