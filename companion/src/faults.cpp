// Test-only routines, each run through the package's own guarded_call, so
// that every clause of the bridge can be driven from R. None of this is part
// of the package.

#include <R_ext/Rdynload.h>

#include <exception>
#include <stdexcept>

#include "bridge.h"
#include "routines.h"

namespace {

Rcpp::List throw_rcpp_exception() { Rcpp::stop("thrown by Rcpp::stop"); }

Rcpp::List throw_std_exception() {
  throw std::runtime_error("thrown as std::runtime_error");
}

Rcpp::List throw_eval_error() {
  throw Rcpp::eval_error("thrown as Rcpp::eval_error");
}

Rcpp::List throw_int() { throw 42; }

Rcpp::List throw_interrupt() { throw Rcpp::internal::InterruptedException(); }

// Rcpp runs the R call under R_UnwindProtect and turns the R error into a
// LongjumpException, which the bridge must resume.
Rcpp::List call_r_stop() {
  Rcpp::Function stop("stop");
  stop("raised by stop() inside an R call from C++");
  return Rcpp::List();
}

// Three arguments, converted in order: x is only held, y is made a double
// vector (through Rcpp's dataptr), and z a character vector (through R's
// as.character() for anything but strings).
Rcpp::List convert_three(Rcpp::RObject x, Rcpp::NumericVector y,
                         Rcpp::CharacterVector z) {
  return Rcpp::List::create(x, y, z);
}

}  // namespace

extern "C" {

// The package's own routine, for the normal path.
SEXP faults_greeting() { return pelvarinKos::guarded_call(rcpp_hello_world); }
SEXP faults_rcpp_exception() {
  return pelvarinKos::guarded_call(throw_rcpp_exception);
}
SEXP faults_std_exception() {
  return pelvarinKos::guarded_call(throw_std_exception);
}
SEXP faults_eval_error() { return pelvarinKos::guarded_call(throw_eval_error); }
SEXP faults_unknown() { return pelvarinKos::guarded_call(throw_int); }
SEXP faults_interrupt() { return pelvarinKos::guarded_call(throw_interrupt); }
SEXP faults_r_error() { return pelvarinKos::guarded_call(call_r_stop); }
SEXP faults_arguments(SEXP x, SEXP y, SEXP z) {
  return pelvarinKos::guarded_call(convert_three, x, y, z);
}

// TRUE while the C++ runtime still holds a caught exception that was never
// ended, as happens when R longjmps out of a live catch clause.
SEXP faults_exception_active() {
  return Rf_ScalarLogical(std::current_exception() != nullptr);
}

// The entry-point doubles and the hazards need the ELF loader and the memory
// tools; a Windows build has neither (there, the R.dll double of tools/win32
// serves Rcpp's entry points) and leaves them out.
#ifndef _WIN32
SEXP doubles_install(SEXP);
SEXP doubles_fail(SEXP, SEXP);
SEXP doubles_live_handles(void);
SEXP doubles_uncaught_exceptions(void);
SEXP doubles_fail_allocation(SEXP);

SEXP hazard_read_past_end(SEXP);
SEXP hazard_signed_overflow(SEXP);
SEXP hazard_unprotected(void);
SEXP hazard_unbalanced_protect(void);
#endif

static const R_CallMethodDef call_routine_table[] = {
    {"faults_greeting", (DL_FUNC)&faults_greeting, 0},
    {"faults_rcpp_exception", (DL_FUNC)&faults_rcpp_exception, 0},
    {"faults_std_exception", (DL_FUNC)&faults_std_exception, 0},
    {"faults_eval_error", (DL_FUNC)&faults_eval_error, 0},
    {"faults_unknown", (DL_FUNC)&faults_unknown, 0},
    {"faults_interrupt", (DL_FUNC)&faults_interrupt, 0},
    {"faults_r_error", (DL_FUNC)&faults_r_error, 0},
    {"faults_arguments", (DL_FUNC)&faults_arguments, 3},
    {"faults_exception_active", (DL_FUNC)&faults_exception_active, 0},
#ifndef _WIN32
    // Doubles of Rcpp's entry points.
    {"doubles_install", (DL_FUNC)&doubles_install, 1},
    {"doubles_fail", (DL_FUNC)&doubles_fail, 2},
    {"doubles_live_handles", (DL_FUNC)&doubles_live_handles, 0},
    {"doubles_uncaught_exceptions", (DL_FUNC)&doubles_uncaught_exceptions, 0},
    {"doubles_fail_allocation", (DL_FUNC)&doubles_fail_allocation, 1},
    // Known faults, for proving that the memory tools are live.
    {"hazard_read_past_end", (DL_FUNC)&hazard_read_past_end, 1},
    {"hazard_signed_overflow", (DL_FUNC)&hazard_signed_overflow, 1},
    {"hazard_unprotected", (DL_FUNC)&hazard_unprotected, 0},
    {"hazard_unbalanced_protect", (DL_FUNC)&hazard_unbalanced_protect, 0},
#endif
    {NULL, NULL, 0}};

void R_init_pelvarinKosFaults(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
