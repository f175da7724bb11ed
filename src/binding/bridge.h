#pragma once

#include "bound_routine.h"
#include "condition.h"
#include "rcpp.h"
#include "unwind.h"

#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>
#endif
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

BINDING_HIDDEN_BEGIN
namespace binding {

// Runs a routine the way the interpreter must see it run: inside Rcpp's RNG
// scope, with its result handed back as a bare SEXP, and with every C++
// exception turned into an interpreter-side outcome. Every exported bridge is
// one call of guarded_call(). A routine is a function taking what
// Rcpp::as<>() makes of R objects (or SEXPs) and returning what
// Rcpp::wrap() takes, an Rcpp handle, a SEXP, or nothing (R gets NULL):
// guarded_call(routine) for one without parameters, guarded_call(routine, x,
// y) with the bridge's own SEXP arguments for one with. The arguments are
// converted inside the guarded region (bound_routine.h), so a conversion that
// fails (Rcpp::not_compatible, say) is translated like any other exception,
// and its message names the argument.
//
// Unwinding rules. R leaves a frame by longjmp, which runs no destructors and
// never ends a C++ exception; a C++ exception, for its part, must never cross
// R's own C frames. So:
//
// - A catch clause only keeps what it caught (the exception itself, past
//   the clause), in a heap record that the bridge owns through a plain
//   pointer (or, when even that record cannot be had, nothing: the failure
//   becomes the "unknown reason" error). No R call runs inside a clause, and
//   nothing escapes the clauses, not even an exception whose destructor
//   throws as its clause ends.
// - While R may jump, the bridge's frames hold only plain values: the result
//   and the condition sit in one protect-stack slot, which R resets itself
//   when it jumps past us, and what the conversions make sits in the bound
//   routine's room, which the cleanup takes down.
// - The routine, and the building of the condition, run under
//   R_UnwindProtect. A jump out of the routine (or out of converting its
//   arguments, wrapping its result or a destructor) takes down what was
//   converted or returned and leaves the RNG scope on its way; a jump while
//   the condition is built frees the record. Either way the jump then goes on
//   to where R sent it, as itself, carrying what it carried (unwind.h).
// - The first failure of a call is the one R sees. Once a call is failing (a
//   C++ exception recorded, an R jump held or on its way), its cleanup (the
//   destructors of its parameters and result, leaving the RNG scope) runs to
//   the end whatever it does: a C++ exception or an R jump out of it is
//   dropped whole (unwind.h), and R's error message is kept for the handler
//   of the first failure.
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
  failed,       // any other exception; see call_state::caught
  leaving       // R is jumping past the call; see unwind_routine()
};

// A copy of R's error message: in place when it is short, as it mostly is,
// else on the heap. Plain values only.
struct message_copy {
  char* text = NULL;  // NULL, room or a heap copy
  char room[128];     // left as it is until a message is taken
  void take(const char* from) noexcept {
    std::size_t size = std::strlen(from) + 1;
    text = size <= sizeof room ? room : static_cast<char*>(std::malloc(size));
    if (text != NULL) std::memcpy(text, from, size);
  }
  void drop() noexcept {
    if (text != room) std::free(text);
    text = NULL;
  }
};

// Per call; plain values only, so that R may jump past it at any time.
struct call_state {
  PROTECT_INDEX slot = 0;  // holds the result, the jump token or the condition
  outcome what = outcome::returned;
  SEXP value = R_NilValue;
  // What a failed routine's std::exception left, or NULL: then the failure
  // is the "unknown reason" error. Owned; see free_caught().
  caught_exception* caught = NULL;
  // R's error message while the call leaves by an R jump; see
  // keep_message().
  message_copy message;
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

// Keeps an exception alive for good, where a leak checker sees it: its
// destructor never runs.
inline void keep_forever(std::exception_ptr e) noexcept {
  struct kept {
    std::exception_ptr e;
    kept* next;
  };
  static kept* all = NULL;
  kept* k = new (std::nothrow) kept{e, all};
  if (k != NULL) {
    all = k;
  } else {
    // A reference that is never given back keeps it too.
    alignas(std::exception_ptr) static unsigned char spare[sizeof e];
    new (spare) std::exception_ptr(e);
  }
}

// Whether the exception being handled may have a destructor that throws:
// one of a class that is not a std::exception (whose destructor is
// noexcept, and so is every override of it). C++'s runtimes part ways over
// such a destructor when the clause that caught the exception ends:
// libstdc++ lets its exception through, libc++abi (macOS's) calls
// std::terminate(). Numbers and pointers have no destructor, and their
// mangled names say so (a lower-case letter, or P, K, D); a class's, an
// enum's, starts with its length or a scope (N, S, Z); where the runtime
// gives no type, any exception may.
inline bool may_throw_when_destroyed() noexcept {
#if defined(__GNUC__) || defined(__clang__)
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == NULL) return true;
  const char* name = type->name();
  if (*name == '*') ++name;  // gcc marks a type local to a unit so
  return !((*name >= 'a' && *name <= 'z') || *name == 'P' || *name == 'K' ||
           *name == 'D');
#else
  return true;
#endif
}

// Runs step() and records how it ended: returned, or what it threw. The
// first failure of a call is the one that counts: once the call is failing,
// what step() throws is dropped whole, the token that Rcpp keeps for an R
// jump included. Nothing is thrown out of it: an exception that may throw
// as it is destroyed is never destroyed (may_throw_when_destroyed()).
template <typename Routine, typename Step>
void record(call_state& state, const Routine& routine, Step step) noexcept {
  const bool first = state.what == outcome::returned;
  SEXP dropped = NULL;
  try {
    step();
  } catch (Rcpp::internal::InterruptedException&) {
    if (first) state.what = outcome::interrupted;
  } catch (Rcpp::LongjumpException& e) {
    // Rcpp keeps the token preserved until the jump is resumed.
    if (first) {
      state.value = e.token;
      state.what = outcome::jumped;
    } else {
      dropped = e.token;
    }
  } catch (Rcpp::exception& e) {
    if (first) note_failure(state, routine, keep_caught(e));
  } catch (std::exception& e) {
    if (first) note_failure(state, routine, keep_caught(e));
  } catch (...) {
    if (may_throw_when_destroyed()) keep_forever(std::current_exception());
    if (first) note_failure(state, routine, NULL);
  }
  if (dropped != NULL) R_ReleaseObject(dropped);
}

// R's error message, kept while a call leaves by an R jump: R keeps a simple
// error's text in its error buffer until the handler that catches it reads
// it, and R code that the cleanup runs may raise errors of its own. R's
// on.exit() keeps it the same way. R_curErrorBuf(), which Rinternals.h
// declares, reads the buffer directly; R CMD check's list of non-API entry
// points names it in R 4.5, not in R 4.0 to 4.2 nor in 4.6. Where the list
// may name it (4.3 to 4.5), the buffer is read through geterrmessage()
// instead, which is R code too, whose failure is dropped.
#if R_VERSION >= R_Version(4, 6, 0) || R_VERSION < R_Version(4, 3, 0)
#define BINDING_READS_ERROR_BUFFER 1
#endif
inline void read_message(void* data) noexcept {
  static SEXP const geterrmessage_sym = Rf_install("geterrmessage");
  message_copy& message = *static_cast<message_copy*>(data);
  SEXP expr = Rf_protect(Rf_lang1(geterrmessage_sym));
  SEXP now = Rf_protect(Rf_eval(expr, R_BaseEnv));
  if (TYPEOF(now) == STRSXP && Rf_xlength(now) == 1)
    message.take(CHAR(STRING_ELT(now, 0)));
  Rf_unprotect(2);
}
inline void read_message(int level, message_copy& message) noexcept {
#ifdef BINDING_READS_ERROR_BUFFER
  (void)level;
  message.take(R_curErrorBuf());
#else
  run_dropping_jumps(level, read_message, &message);
#endif
}
// Whether R's error message is still `message`.
inline bool message_is(const char* message, int level) noexcept {
#ifdef BINDING_READS_ERROR_BUFFER
  (void)level;
  return std::strcmp(message, R_curErrorBuf()) == 0;
#else
  message_copy now;
  read_message(level, now);
  bool same = now.text != NULL && std::strcmp(message, now.text) == 0;
  now.drop();
  return same;
#endif
}

inline void keep_message(call_state& state, int level) noexcept {
  if (state.message.text == NULL) read_message(level, state.message);
}

inline SEXP raise_message(void* message) {
  Rf_error("%s", static_cast<const char*>(message));
}
inline SEXP ignore_error(SEXP, void*) { return R_NilValue; }
// A simple error with the message, caught at once, puts it back.
inline void put_message(void* message) noexcept {
  R_tryCatchError(raise_message, message, ignore_error, NULL);
}

inline void restore_message(call_state& state, int level) noexcept {
  char* message = state.message.text;
  if (message == NULL) return;
  if (!message_is(message, level))
    run_dropping_jumps(level, put_message, message);
  state.message.drop();
}

// A piece of cleanup code that may run R, run once the call is failing, at
// top level (run_dropping_jumps()): its R errors are caught there by a
// handler of its own, silently. R_tryCatchError is an R closure call, which
// can fail before the code runs (the evaluation depth or the C stack at its
// limit, the heap exhausted): then the code runs once without it, its
// errors printed as at top level, so that every piece of cleanup runs, once,
// whatever R can still do. There, R's error buffer cannot be read or put
// back either (both evaluate), so the handler may get R's own depth error
// instead of the call's.
struct shielded_cleanup {
  void (*run)(void*);
  void* data;
  bool started;
};
inline SEXP run_shielded(void* data) {
  shielded_cleanup& code = *static_cast<shielded_cleanup*>(data);
  code.started = true;
  code.run(code.data);
  return R_NilValue;
}
inline void shielded(void* data) noexcept {
  R_tryCatchError(run_shielded, data, ignore_error, NULL);
}
inline void run_shielded_cleanup(int level, void (*run)(void*),
                                 void* data) noexcept {
  shielded_cleanup code = {run, data, false};
  run_dropping_jumps(level, shielded, &code);
  if (!code.started) run_dropping_jumps(level, run, data);
}

// Leaves the RNG scope once the call is failing. PutRNGstate() writes
// .Random.seed, which runs R code only as an active binding and fails when
// locked: a plain binding needs no shield (the binding calls are
// experimental API, and the only way to ask). Before R 4.2 the API has no
// way to ask whether a binding exists without running it if it is active,
// so there the scope is always left shielded, which ends the same way.
inline void exit_rng_scope(void*) noexcept {
  try {
    Rcpp::internal::exitRNGScope();
  } catch (...) {
  }
}
inline bool seed_binding_is_plain() noexcept {
#if R_VERSION >= R_Version(4, 2, 0)
  static SEXP const seed = Rf_install(".Random.seed");
  return R_existsVarInFrame(R_GlobalEnv, seed)
             ? !R_BindingIsActive(seed, R_GlobalEnv) &&
                   !R_BindingIsLocked(seed, R_GlobalEnv)
             : !R_EnvironmentIsLocked(R_GlobalEnv);
#else
  return false;
#endif
}
inline void leave_rng_scope(int level) noexcept {
  bool plain = seed_binding_is_plain();
  if (plain)
    run_dropping_jumps(level, exit_rng_scope, NULL);
  else
    run_shielded_cleanup(level, exit_rng_scope, NULL);
}

template <typename Routine>
void take_down_next_dropping(void* data) noexcept {
  routine_call<Routine>& call = *static_cast<routine_call<Routine>*>(data);
  record(*call.state, *call.routine, [&] { call.routine->take_down_next(); });
}

// Takes down what the bound routine made. While the call is returning, a
// destructor that fails fails the call as the routine's own body would: a
// C++ exception is recorded, and an R jump goes on, through
// unwind_routine(). Once the call is failing, each destructor that may call
// R runs as cleanup code, with its failures dropped, so that every one of
// them runs; one that cannot (an Rcpp handle's, a standard container's)
// needs no such care.
template <typename Routine>
void take_down(routine_call<Routine>& call) noexcept {
  call_state& state = *call.state;
  Routine& routine = *call.routine;
  if (Routine::quiet) return routine.take_down_quietly();
  while (routine.has_left()) {
    if (state.what == outcome::returned || routine.next_is_quiet())
      record(state, routine, [&] { routine.take_down_next(); });
    else
      run_shielded_cleanup(call.level, take_down_next_dropping<Routine>, &call);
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
  if (state.what == outcome::jumped) keep_message(state, call.level);
  take_down(call);
  return R_NilValue;
}

// R jumped out of the routine (or out of converting its arguments, wrapping
// its result, or a destructor): what the bound routine made is taken down
// and the RNG scope left, with their failures dropped and R's error message
// kept, and then the jump goes on to where R sent it, as itself.
template <typename Routine>
void unwind_routine(void* data, Rboolean jump) noexcept {
  if (!jump) return;
  routine_call<Routine>& call = *static_cast<routine_call<Routine>*>(data);
  call_state& state = *call.state;
  delete state.caught;
  state.caught = NULL;
  state.what = outcome::leaving;
  keep_message(state, call.level);
  take_down(call);
  leave_rng_scope(call.level);
  restore_message(state, call.level);
}

// Called by R_UnwindProtect once the routine has failed: puts the condition
// in the slot. A C++ exception in the making becomes the "unknown reason"
// error; an R error jumps, and free_caught() runs.
inline SEXP build_condition(void* data) {
  call_state& state = *static_cast<call_state*>(data);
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

  call_state state;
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
      leave_rng_scope(level);
      Rf_unprotect(1);
      Rf_onintr();
      return R_NilValue;
    case outcome::jumped:
      // What Rcpp::internal::resumeJump() does, with the RNG scope left in
      // between: the slot holds the token from the release on.
      R_Reprotect(state.value, state.slot);
      R_ReleaseObject(state.value);
      leave_rng_scope(level);
      restore_message(state, level);
      R_ContinueUnwind(state.value);
    case outcome::failed:
    case outcome::leaving:
      break;
  }

  leave_rng_scope(level);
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

}  // namespace binding
BINDING_HIDDEN_END
