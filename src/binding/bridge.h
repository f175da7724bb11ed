#pragma once

#include "condition.h"
#include "convert.h"
#include "rcpp.h"
#include "unwind.h"

namespace pelvarinKos {

// Runs a routine the way the interpreter must see it run: inside Rcpp's RNG
// scope, with its result handed back as a bare SEXP, and with every C++
// exception turned into an interpreter-side outcome. Every exported bridge is
// one call of guarded_call(). A routine is a function taking what
// Rcpp::as<>() makes of R objects (or SEXPs) and returning what
// Rcpp::wrap() takes, an Rcpp handle, a SEXP, or nothing (R gets NULL):
// guarded_call(routine) for one without parameters, guarded_call(routine, x,
// y) with the bridge's own SEXP arguments for one with. The arguments are
// converted inside the guarded region (convert.h), so a conversion that
// fails (Rcpp::not_compatible, say) is translated like any other exception,
// and its message names the argument.
//
// Unwinding rules. R leaves a frame by longjmp, which runs no destructors and
// never ends a C++ exception; a C++ exception, for its part, must never cross
// R's own C frames. So:
//
// - A catch clause only copies out what it caught, into a heap record that
//   the bridge owns through a plain pointer (or, when even that copy fails,
//   nothing: the failure becomes the "unknown reason" error). No R call runs
//   inside a clause, and nothing escapes the clauses, not even an exception
//   whose destructor throws as its clause ends.
// - While R may jump, the bridge's frames hold only plain values: the result
//   and the condition sit in one protect-stack slot, which R resets itself
//   when it jumps past us, and what the conversions make sits in the bound
//   routine's room, which the cleanup takes down.
// - The routine, and the building of the condition, run under
//   R_UnwindProtect. A jump out of the routine (or out of converting its
//   arguments or wrapping its result) takes down what was converted or
//   returned and leaves the RNG scope on its way; a jump while the condition
//   is built frees the record. Either way the jump then goes on to where R
//   sent it, as itself, carrying what it carried (unwind.h).
// - R code that the translation runs (sys.calls(), simpleError()) is looked
//   up from the base environment, like stop().
//
// What a jump out of the routine's own body skips (the routine's own Rcpp
// handles, which then stay in Rcpp's precious list) is past any bridge's
// reach. Rcpp turns an R error into a C++ exception only where it evaluates
// R code (Rcpp::Function, Rcpp_fast_eval); an allocation that fails inside
// Rcpp's vector classes, or any raw R API call that errors, still jumps.
namespace bridge {

enum class outcome {
  returned,
  interrupted,  // Rcpp::internal::InterruptedException
  jumped,       // Rcpp::LongjumpException: an R error inside an R call
  failed        // any other exception; see call_state::caught
};

// Per call; plain values only, so that R may jump past it at any time.
struct call_state {
  PROTECT_INDEX slot;  // holds the result, the jump token or the condition
  outcome what;
  SEXP value;
  // What a failed routine's std::exception left, or NULL: then the failure
  // is the "unknown reason" error. Owned; see free_caught().
  caught_exception* caught;
};

template <typename Routine>
struct routine_call {
  Routine* routine;
  call_state* state;
  int level;  // of the call's token; see unwind.h
};

template <typename Routine>
void note_failure(call_state& state, const Routine& routine,
                  caught_exception* caught) noexcept {
  state.caught = caught;
  state.what = outcome::failed;
  if (caught == NULL) return;
  caught->argument = routine.converting();
  caught->bridge = routine.name();
}

// Runs step() and records how it ended: returned, or what it threw. Nothing
// is thrown out of it.
template <typename Routine, typename Step>
void record(call_state& state, const Routine& routine, Step step) noexcept {
  try {
    try {
      step();
      state.what = outcome::returned;
    } catch (Rcpp::internal::InterruptedException&) {
      state.what = outcome::interrupted;
    } catch (Rcpp::LongjumpException& e) {
      // Rcpp keeps the token preserved until the jump is resumed.
      state.value = e.token;
      state.what = outcome::jumped;
    } catch (Rcpp::exception& e) {
      note_failure(state, routine, copy_caught(e));
    } catch (std::exception& e) {
      note_failure(state, routine, copy_caught(e, true));
    } catch (...) {
      note_failure(state, routine, NULL);
    }
  } catch (...) {
    // The exception's destructor threw as its clause ended.
    delete state.caught;
    note_failure(state, routine, NULL);
  }
}

// Called by R_UnwindProtect, so nothing may be thrown out of it.
template <typename Routine>
SEXP run_routine(void* data) noexcept {
  routine_call<Routine>& call = *static_cast<routine_call<Routine>*>(data);
  call_state& state = *call.state;
  Routine& routine = *call.routine;
  PROTECT_INDEX slot = state.slot;
  record(state, routine, [&] { state.value = routine(slot); });
  // A destructor of what the bridge made that throws fails a call that had
  // returned, as one in the routine's body would; after any other outcome
  // the call has failed already, and the first failure is the one reported.
  std::exception_ptr thrown = routine.release();
  if (thrown && state.what == outcome::returned)
    record(state, routine, [&] { std::rethrow_exception(thrown); });
  return R_NilValue;
}

// Takes down what the routine made, then leaves the RNG scope: R code
// either way (a destructor may call R, and leaving the scope writes
// .Random.seed).
template <typename Routine>
void take_down(void* data) {
  routine_call<Routine>& call = *static_cast<routine_call<Routine>*>(data);
  call.routine->release();  // a throwing destructor: the jump is what counts
  Rcpp::internal::exitRNGScope();
}

// R jumped out of the routine (or out of converting its arguments, or
// wrapping its result): take down what the bound routine made and leave the
// RNG scope, a level down, while the jump is held in this level's token.
template <typename Routine>
void unwind_routine(void* data, Rboolean jump) noexcept {
  if (!jump) return;
  routine_call<Routine>& call = *static_cast<routine_call<Routine>*>(data);
  run_in_cleanup(call.level, take_down<Routine>, data);
}

// Called by R_UnwindProtect once the routine has failed: leaves the RNG scope,
// then puts the condition in the slot. A C++ exception in the making becomes
// the "unknown reason" error; an R error jumps, and free_caught() runs.
inline SEXP build_condition(void* data) {
  call_state& state = *static_cast<call_state*>(data);
  Rcpp::internal::exitRNGScope();
  SEXP condition = state.caught ? cpp_condition(*state.caught) : NULL;
  if (condition == NULL)
    condition = try_error("c++ exception (unknown reason)");
  state.value = condition;
  R_Reprotect(condition, state.slot);
  return R_NilValue;
}

inline void free_caught(void* data, Rboolean) noexcept {
  call_state& state = *static_cast<call_state*>(data);
  delete state.caught;
  state.caught = NULL;
}

template <typename Routine>
SEXP run_guarded(Routine& routine) {
  // Looked up before anything else, so a failure here is not translated.
  static SEXP const stop_sym = Rf_install("stop");
  int level = enter_level();
  SEXP token = levels().tokens[level];

  call_state state = {0, outcome::returned, R_NilValue, NULL};
  R_ProtectWithIndex(R_NilValue, &state.slot);
  Rcpp::internal::enterRNGScope();
  routine_call<Routine> call = {&routine, &state, level};
  R_UnwindProtect(run_routine<Routine>, &call, unwind_routine<Routine>, &call,
                  token);

  switch (state.what) {
    case outcome::returned:
      // The result is stored in the slot before the scope is left.
      Rcpp::internal::exitRNGScope();
      Rf_unprotect(1);
      return state.value;
    case outcome::interrupted:
      Rcpp::internal::exitRNGScope();
      Rf_unprotect(1);
      Rf_onintr();
      return R_NilValue;
    case outcome::jumped:
      // What Rcpp::internal::resumeJump() does, with the RNG scope left in
      // between: the slot holds the token from the release on, so that an
      // error in leaving the scope does not leave it preserved for good.
      R_Reprotect(state.value, state.slot);
      R_ReleaseObject(state.value);
      Rcpp::internal::exitRNGScope();
      R_ContinueUnwind(state.value);
    case outcome::failed:
      break;
  }

  R_UnwindProtect(build_condition, &state, free_caught, &state, token);
  SEXP expr = Rf_protect(Rf_lang2(stop_sym, state.value));
  Rf_eval(expr, R_BaseEnv);
  Rf_unprotect(2);
  return R_NilValue;
}

}  // namespace bridge

// A routine without parameters.
template <typename Result>
SEXP guarded_call(Result (*routine)()) {
  bridge::bound_routine<Result> bound(routine, "");
  return bridge::run_guarded(bound);
}

// The first SEXP argument of a bridge, which also records the bridge's name
// for error messages: it is made where the bridge calls guarded_call().
class first_argument {
 public:
#if defined(__GNUC__) || defined(__clang__)
  first_argument(SEXP x, const char* bridge = __builtin_FUNCTION())
      : value(x), bridge(bridge) {}
#else
  first_argument(SEXP x, const char* bridge = "") : value(x), bridge(bridge) {}
#endif
  SEXP value;
  const char* bridge;
};

// A routine with parameters, called with the bridge's own SEXP arguments,
// one per parameter, in order.
template <typename Result, typename... Params, typename... Args>
SEXP guarded_call(Result (*routine)(Params...), first_argument first,
                  Args... rest) {
  bridge::bound_routine<Result, Params...> bound(routine, first.bridge,
                                                 first.value, rest...);
  return bridge::run_guarded(bound);
}

}  // namespace pelvarinKos
