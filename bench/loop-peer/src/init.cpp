// The registration, written out by hand where cpp11 would generate it: the
// entry point inside BEGIN_CPP11 and END_CPP11, the table and the init hook.
#include <R_ext/Rdynload.h>

#include <cpp11/declarations.hpp>
#include <cpp11/list.hpp>

cpp11::writable::list hello_world();

extern "C" SEXP _benchLoopPeer_rcpp_hello_world() {
  BEGIN_CPP11
  return cpp11::as_sexp(hello_world());
  END_CPP11
}

static const R_CallMethodDef call_routines[] = {
    {"_benchLoopPeer_rcpp_hello_world", (DL_FUNC)&_benchLoopPeer_rcpp_hello_world, 0},
    {NULL, NULL, 0}};

extern "C" void R_init_benchLoopPeer(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
