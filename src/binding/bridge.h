#pragma once

#include <Rcpp.h>

namespace pelvarinKos {

// Runs a routine the way the interpreter must see it run: inside Rcpp's RNG
// scope, with its result handed back as a bare SEXP, and with every C++
// exception turned into an interpreter-side outcome. Every exported bridge is
// one call of this function; a routine is anything callable with no arguments
// whose result Rcpp can wrap.
//
// Unwinding rule: R leaves a frame by longjmp, which runs no destructors and
// never ends a C++ exception. So no R call that may jump (Rf_onintr, the
// resumed jump, stop) is made while a catch clause is live, or while a C++
// object with a destructor is alive in this frame. Each clause only records
// what it caught; the jump into R comes after the whole try statement has
// ended, when the exception object is gone and the runtime's caught-exception
// stack is back to what it was before the call.
template <typename Routine>
SEXP guarded_call(Routine routine) {
  // Looked up before the guarded region, so a failure here is not translated.
  static SEXP const stop_sym = Rf_install("stop");

  bool interrupted = false;
  SEXP jump_token = NULL;
  SEXP condition = NULL;

  try {
    Rcpp::RObject result;
    // Declared after the holder so that it is destroyed first: the scope is
    // left (and .Random.seed written) while the result is still preserved.
    Rcpp::RNGScope rng_scope;
    result = routine();
    return result;
  } catch (Rcpp::internal::InterruptedException&) {
    interrupted = true;
  } catch (Rcpp::LongjumpException& e) {
    // Rcpp keeps the token preserved until resumeJump releases it.
    jump_token = e.token;
  } catch (Rcpp::exception& e) {
    condition = Rf_protect(rcpp_exception_to_r_condition(e));
  } catch (std::exception& e) {
    condition = Rf_protect(exception_to_condition_template(e, true));
  } catch (...) {
    condition =
        Rf_protect(string_to_try_error("c++ exception (unknown reason)"));
  }

  if (interrupted) {
    Rf_onintr();
    return R_NilValue;
  }
  if (jump_token != NULL) {
    Rcpp::internal::resumeJump(jump_token);
  }

  SEXP call = Rf_protect(Rf_lang2(stop_sym, condition));
  Rf_eval(call, R_BaseEnv);
  Rf_unprotect(2);
  return R_NilValue;
}

}  // namespace pelvarinKos
