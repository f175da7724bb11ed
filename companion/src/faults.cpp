// Test-only routines, each run through the package's own guarded_call, so
// that every clause of the bridge can be driven from R. None of this is part
// of the package.

#include <R_ext/Rdynload.h>

#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge.h"

Rcpp::List companion_greeting();  // greeting.cpp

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
// as.character() for anything but strings). By const&, as handles must be.
Rcpp::List convert_three(const Rcpp::RObject& x, const Rcpp::NumericVector& y,
                         const Rcpp::CharacterVector& z) {
  return Rcpp::List::create(x, y, z);
}

// The same three, converted by Rcpp::as<>() in the routine's own body: what
// the bridge's conversions must agree with.
Rcpp::List as_three(SEXP x, SEXP y, SEXP z) {
  Rcpp::RObject a = Rcpp::as<Rcpp::RObject>(x);
  Rcpp::NumericVector b = Rcpp::as<Rcpp::NumericVector>(y);
  Rcpp::CharacterVector c = Rcpp::as<Rcpp::CharacterVector>(z);
  return Rcpp::List::create(a, b, c);
}

// Parameters of many kinds, each given back in a named numeric vector.
std::map<std::string, double> many_kinds(
    Rcpp::Nullable<Rcpp::NumericVector> maybe, const Rcpp::DataFrame& frame,
    std::vector<std::string> words, const Rcpp::IntegerMatrix& matrix,
    bool flag, std::vector<double> numbers, SEXP anything) {
  std::map<std::string, double> out;
  out["maybe"] = maybe.isNull() ? -1 : Rcpp::NumericVector(maybe.get()).size();
  out["frame"] = frame.nrows();
  out["words"] = words.size();
  out["matrix"] = matrix.nrow() * 10 + matrix.ncol();
  out["flag"] = flag;
  out["numbers"] = numbers.empty() ? 0 : numbers.back();
  out["anything"] = TYPEOF(anything);
  return out;
}

// A result that Rcpp::wrap() must copy into a new R vector.
std::vector<double> big_result(int n) { return std::vector<double>(n, 1.0); }

// A routine for its side effect: R gets NULL.
void touch(const Rcpp::Environment& env) { env.assign("touched", true); }

// Calls f() with the bare R API, so that an R jump out of f (an error, a
// continuation of callCC) goes straight out of the routine's own body. It
// holds no handle of its own while it does.
SEXP eval_raw(SEXP f) {
  SEXP call = Rf_protect(Rf_lang1(f));
  SEXP value = Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(1);
  return value;
}

// Calls f() through Rcpp, so that an R error in it reaches the bridge as
// Rcpp::LongjumpException and is resumed.
SEXP eval_rcpp(const Rcpp::Function& f) { return f(); }

}  // namespace

// Exception types that break their contract; named, for the classes.
namespace faults {

struct null_what_error : std::exception {
  const char* what() const noexcept override { return nullptr; }
};

struct throwing_destructor {
  ~throwing_destructor() noexcept(false) { throw 7; }
};

// An exception whose destructor throws another of its kind, and so on,
// `depth` deep.
struct chained_error {
  int depth;
  ~chained_error() noexcept(false) {
    if (depth > 0) throw chained_error{depth - 1};
  }
};

}  // namespace faults

namespace {

Rcpp::List throw_null_what() { throw faults::null_what_error(); }
Rcpp::List throw_throwing_destructor() { throw faults::throwing_destructor(); }
Rcpp::List throw_chain(int depth) { throw faults::chained_error{depth}; }

}  // namespace

extern "C" {

// The normal path.
SEXP faults_greeting() { return binding::guarded_call(companion_greeting); }
SEXP faults_rcpp_exception() {
  return binding::guarded_call(throw_rcpp_exception);
}
SEXP faults_std_exception() {
  return binding::guarded_call(throw_std_exception);
}
SEXP faults_eval_error() { return binding::guarded_call(throw_eval_error); }
SEXP faults_unknown() { return binding::guarded_call(throw_int); }
SEXP faults_interrupt() { return binding::guarded_call(throw_interrupt); }
SEXP faults_r_error() { return binding::guarded_call(call_r_stop); }
SEXP faults_null_what() { return binding::guarded_call(throw_null_what); }
SEXP faults_throwing_destructor() {
  return binding::guarded_call(throw_throwing_destructor);
}
SEXP faults_chain(SEXP depth) {
  return binding::guarded_call(throw_chain, depth);
}
SEXP faults_arguments(SEXP x, SEXP y, SEXP z) {
  return binding::guarded_call(convert_three, x, y, z);
}
SEXP faults_as_three(SEXP x, SEXP y, SEXP z) {
  return binding::guarded_call(as_three, x, y, z);
}
SEXP faults_many_kinds(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f, SEXP g) {
  return binding::guarded_call(many_kinds, a, b, c, d, e, f, g);
}
SEXP faults_big_result(SEXP n) {
  return binding::guarded_call(big_result, n);
}
SEXP faults_touch(SEXP env) { return binding::guarded_call(touch, env); }
SEXP faults_eval_raw(SEXP f) { return binding::guarded_call(eval_raw, f); }
SEXP faults_eval_rcpp(SEXP f) { return binding::guarded_call(eval_rcpp, f); }

// An exception whose destructor throws, caught and let go as its clause
// ends: libstdc++ hands the destructor's exception to the clause around,
// and this returns 1; libc++abi calls std::terminate(). The memory check's
// libc++ stage expects the second, which shows the process runs libc++abi's
// rules, the ones the bridge keeps to.
SEXP hazard_destroyed_throwing_exception() {
  int outcome = 0;
  try {
    try {
      throw faults::throwing_destructor();
    } catch (...) {
    }
  } catch (...) {
    outcome = 1;
  }
  return Rf_ScalarInteger(outcome);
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
SEXP doubles_fail_preserve(SEXP);
SEXP doubles_large_blocks(void);

SEXP hazard_read_past_end(SEXP);
SEXP hazard_signed_overflow(SEXP);
SEXP hazard_unprotected(void);
SEXP hazard_unbalanced_protect(void);
SEXP hazard_leak(void);

SEXP faults_close_after(SEXP, SEXP);
SEXP faults_param_throws(SEXP);
SEXP faults_result_throws(void);
SEXP faults_fail_then_close(SEXP, SEXP, SEXP);
SEXP faults_fail_then_close_rcpp(SEXP, SEXP, SEXP);
SEXP faults_sum_derived(SEXP);
SEXP faults_sum_new_dates(SEXP);
SEXP faults_count_old_dates(SEXP);
SEXP faults_sum_std_vector(SEXP);
SEXP faults_count_strings(SEXP);
SEXP faults_lambda_bridge(SEXP, SEXP);
SEXP faults_template_bridge(SEXP, SEXP);
SEXP faults_scalars(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP faults_fail_closing_scores(SEXP, SEXP);

void altrep_init(DllInfo*);
SEXP altrep_flaky(SEXP);
#endif

typedef void (*any_function)(void);

static const R_CallMethodDef call_routine_table[] = {
    {"faults_greeting", (DL_FUNC)&faults_greeting, 0},
    {"faults_rcpp_exception", (DL_FUNC)&faults_rcpp_exception, 0},
    {"faults_std_exception", (DL_FUNC)&faults_std_exception, 0},
    {"faults_eval_error", (DL_FUNC)&faults_eval_error, 0},
    {"faults_unknown", (DL_FUNC)&faults_unknown, 0},
    {"faults_interrupt", (DL_FUNC)&faults_interrupt, 0},
    {"faults_r_error", (DL_FUNC)&faults_r_error, 0},
    {"faults_null_what", (DL_FUNC)&faults_null_what, 0},
    {"faults_throwing_destructor", (DL_FUNC)&faults_throwing_destructor, 0},
    {"faults_chain", (DL_FUNC)(any_function)&faults_chain, 1},
    {"faults_arguments", (DL_FUNC)(any_function)&faults_arguments, 3},
    {"faults_as_three", (DL_FUNC)(any_function)&faults_as_three, 3},
    {"faults_many_kinds", (DL_FUNC)(any_function)&faults_many_kinds, 7},
    {"faults_big_result", (DL_FUNC)(any_function)&faults_big_result, 1},
    {"faults_touch", (DL_FUNC)(any_function)&faults_touch, 1},
    {"faults_eval_raw", (DL_FUNC)(any_function)&faults_eval_raw, 1},
    {"faults_eval_rcpp", (DL_FUNC)(any_function)&faults_eval_rcpp, 1},
    {"faults_exception_active", (DL_FUNC)&faults_exception_active, 0},
    {"hazard_destroyed_throwing_exception",
     (DL_FUNC)&hazard_destroyed_throwing_exception, 0},
#ifndef _WIN32
    // Doubles of Rcpp's entry points.
    {"doubles_install", (DL_FUNC)(any_function)&doubles_install, 1},
    {"doubles_fail", (DL_FUNC)(any_function)&doubles_fail, 2},
    {"doubles_live_handles", (DL_FUNC)&doubles_live_handles, 0},
    {"doubles_uncaught_exceptions", (DL_FUNC)&doubles_uncaught_exceptions, 0},
    {"doubles_fail_allocation", (DL_FUNC)(any_function)&doubles_fail_allocation,
     1},
    {"doubles_fail_preserve", (DL_FUNC)(any_function)&doubles_fail_preserve, 1},
    {"doubles_large_blocks", (DL_FUNC)&doubles_large_blocks, 0},
    // Known faults, for proving that the memory tools are live.
    {"hazard_read_past_end", (DL_FUNC)(any_function)&hazard_read_past_end, 1},
    {"hazard_signed_overflow", (DL_FUNC)(any_function)&hazard_signed_overflow,
     1},
    {"hazard_unprotected", (DL_FUNC)&hazard_unprotected, 0},
    {"hazard_unbalanced_protect", (DL_FUNC)&hazard_unbalanced_protect, 0},
    {"hazard_leak", (DL_FUNC)&hazard_leak, 0},
    // What the bridge owns around a routine (conversions.cpp), and an
    // ALTREP class that gives its data once (altrep.c).
    {"faults_close_after", (DL_FUNC)(any_function)&faults_close_after, 2},
    {"faults_param_throws", (DL_FUNC)(any_function)&faults_param_throws, 1},
    {"faults_result_throws", (DL_FUNC)&faults_result_throws, 0},
    {"faults_fail_then_close", (DL_FUNC)(any_function)&faults_fail_then_close,
     3},
    {"faults_fail_then_close_rcpp",
     (DL_FUNC)(any_function)&faults_fail_then_close_rcpp, 3},
    {"faults_sum_derived", (DL_FUNC)(any_function)&faults_sum_derived, 1},
    {"faults_sum_new_dates", (DL_FUNC)(any_function)&faults_sum_new_dates, 1},
    {"faults_count_old_dates", (DL_FUNC)(any_function)&faults_count_old_dates,
     1},
    {"faults_sum_std_vector", (DL_FUNC)(any_function)&faults_sum_std_vector, 1},
    {"faults_count_strings", (DL_FUNC)(any_function)&faults_count_strings, 1},
    {"faults_lambda_bridge", (DL_FUNC)(any_function)&faults_lambda_bridge, 2},
    {"faults_template_bridge", (DL_FUNC)(any_function)&faults_template_bridge,
     2},
    {"faults_scalars", (DL_FUNC)(any_function)&faults_scalars, 8},
    {"faults_fail_closing_scores",
     (DL_FUNC)(any_function)&faults_fail_closing_scores, 2},
    {"altrep_flaky", (DL_FUNC)(any_function)&altrep_flaky, 1},
#endif
    {NULL, NULL, 0}};

void R_init_bridgeFaults(DllInfo* dll) {
#ifndef _WIN32
  altrep_init(dll);
#endif
  R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
