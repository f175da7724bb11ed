#pragma once

#include "rcpp.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>

namespace pelvarinKos {

// Runs a routine the way the interpreter must see it run: inside Rcpp's RNG
// scope, with its result handed back as a bare SEXP, and with every C++
// exception turned into an interpreter-side outcome. Every exported bridge is
// one call of guarded_call(). A routine is either
//
// - anything callable with no arguments that returns a SEXP or an Rcpp handle
//   (which converts to one without calling R): guarded_call(routine); or
// - a function taking what Rcpp::as<>() makes of R objects, and returning
//   what Rcpp::wrap() takes: guarded_call(routine, x, y), with the bridge's
//   own SEXP arguments. They are converted inside the guarded region, so a
//   conversion that fails (Rcpp::not_compatible, say) is translated like any
//   other exception, and a conversion that R leaves by a jump releases the
//   arguments converted before it.
//
// Unwinding rules. R leaves a frame by longjmp, which runs no destructors and
// never ends a C++ exception; a C++ exception, for its part, must never cross
// R's own C frames. So:
//
// - A catch clause only copies out what it caught, into a heap record that
//   the bridge owns through a plain pointer (or, when even that copy fails,
//   nothing: the failure becomes the "unknown reason" error). No R call runs
//   inside a clause.
// - While R may jump, the bridge's frame holds only plain values: the result
//   and the condition sit in one protect-stack slot, which R resets itself
//   when it jumps past us.
// - The routine, and the building of the condition, run under
//   R_UnwindProtect. A jump out of the routine leaves the RNG scope on its
//   way; a jump while the condition is built frees the record. Either way the
//   jump then goes on to where R sent it, as itself.
// - R code that the translation runs (sys.calls(), simpleError()) is looked
//   up from the base environment, like stop(), so a binding in the global
//   environment cannot stand in for it.
//
// What a jump out of the routine itself skips (the routine's own Rcpp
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

// What a catch clause keeps of a C++ exception for the condition.
struct caught_exception {
  std::string mangled_type;
  std::string message;
  // Converting which argument failed (from 1), and the routine's name, or
  // 0 when the routine itself failed.
  int argument = 0;
  const char* routine = "";
  bool include_call = false;
  // Rcpp::exception keeps its stack trace to itself; the copy hands it on.
  std::unique_ptr<Rcpp::exception> rcpp;
  std::string type;  // demangled while the condition is built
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

// The continuation token for R_UnwindProtect, made once and kept for the life
// of the process. Not a guarded static: R may jump out of its initialiser,
// which would leave the guard taken for good. A failed attempt is retried on
// the next call.
inline SEXP unwind_token() {
  static SEXP token = NULL;
  if (token == NULL) {
    SEXP cont = R_MakeUnwindCont();
    R_PreserveObject(cont);
    token = cont;
  }
  return token;
}

// Copies a caught exception into a new record; NULL if that fails. Runs
// inside a catch clause, so it neither calls R nor lets anything escape.
template <typename Exception>
caught_exception* copy_caught(const Exception& e, bool include_call) noexcept {
  caught_exception* caught = new (std::nothrow) caught_exception;
  if (caught == NULL) return NULL;
  try {
    caught->mangled_type = typeid(e).name();
    caught->message = e.what();
    caught->include_call = include_call;
  } catch (...) {
    delete caught;
    return NULL;
  }
  return caught;
}

inline caught_exception* copy_caught(const Rcpp::exception& e) noexcept {
  caught_exception* caught = copy_caught<std::exception>(e, e.include_call());
  if (caught == NULL) return NULL;
  try {
    caught->rcpp.reset(new Rcpp::exception(e));
  } catch (...) {
    delete caught;
    return NULL;
  }
  return caught;
}

// A routine bound to its R arguments, which are converted on the call. The
// converted values sit in raw storage with a count of those built, so that
// the object has no destructor (R may jump past it) and release() can take
// them down on any way out, a jump included.
template <std::size_t... I>
struct indices {};
template <std::size_t N, std::size_t... I>
struct make_indices : make_indices<N - 1, N - 1, I...> {};
template <std::size_t... I>
struct make_indices<0, I...> {
  typedef indices<I...> type;
};

template <typename Result, typename... Params>
class bound_routine {
  static constexpr std::size_t count = sizeof...(Params);
  typedef typename make_indices<count>::type all;
  template <std::size_t K>
  using param = typename std::decay<
      typename std::tuple_element<K, std::tuple<Params...>>::type>::type;
  template <typename T>
  using room = typename std::aligned_storage<sizeof(T), alignof(T)>::type;

 public:
  template <typename... Args>
  explicit bound_routine(Result (*routine)(Params...), const char* name,
                         Args... args)
      : routine_(routine), name_(name), args_{args...}, built_(0), converting_(0) {
    static_assert(
        sizeof...(Args) == count,
        "guarded_call(): one R argument per parameter of the routine");
  }

  // Converts the arguments in order and calls the routine. The returned
  // handle holds the result until the caller has protected it.
  Rcpp::RObject operator()() {
    build(all());
    converting_ = 0;
    return call(all());
  }

  // The argument being converted (from 1), or 0 once all are.
  int converting() const noexcept { return converting_; }
  const char* name() const noexcept { return name_; }

  // Destroys the converted arguments, last first; a no-op once done.
  void release() noexcept { release(all()); }

 private:
  template <std::size_t K>
  param<K>& value() {
    return *reinterpret_cast<param<K>*>(&std::get<K>(storage_));
  }

  template <std::size_t... I>
  void build(indices<I...>) {
    int expand[] = {(build_one<I>(), 0)...};
    (void)expand;
  }
  template <std::size_t K>
  void build_one() {
    converting_ = K + 1;
    new (&std::get<K>(storage_)) param<K>(Rcpp::as<param<K>>(args_[K]));
    built_ = K + 1;
  }

  template <std::size_t... I>
  Rcpp::RObject call(indices<I...>) {
    return Rcpp::RObject(Rcpp::wrap(routine_(value<I>()...)));
  }

  template <std::size_t... I>
  void release(indices<I...>) noexcept {
    int expand[] = {(release_one<count - 1 - I>(), 0)...};
    (void)expand;
  }
  template <std::size_t K>
  void release_one() noexcept {
    if (built_ > K) {
      built_ = K;
      value<K>().~param<K>();
    }
  }

  Result (*routine_)(Params...);
  const char* name_;
  SEXP args_[count];
  std::size_t built_;
  int converting_;
  std::tuple<room<typename std::decay<Params>::type>...> storage_;
};

// What is left to release of a routine's converted arguments, and which of
// them was being converted: nothing, for a routine without them.
template <typename Routine>
void release_arguments(Routine&) noexcept {}
template <typename Result, typename... Params>
void release_arguments(bound_routine<Result, Params...>& routine) noexcept {
  routine.release();
}
template <typename Routine>
void note_argument(const Routine&, caught_exception*) noexcept {}
template <typename Result, typename... Params>
void note_argument(const bound_routine<Result, Params...>& routine,
                   caught_exception* caught) noexcept {
  if (caught == NULL) return;
  caught->argument = routine.converting();
  caught->routine = routine.name();
}

template <typename Routine>
struct routine_call {
  Routine* routine;
  call_state* state;
};

// Called by R_UnwindProtect, so nothing may be thrown out of it.
template <typename Routine>
SEXP run_routine(void* data) {
  routine_call<Routine>* call = static_cast<routine_call<Routine>*>(data);
  call_state& state = *call->state;
  try {
    // One full expression, so the slot takes the result before the routine's
    // handle lets it go.
    R_Reprotect(state.value = (*call->routine)(), state.slot);
    state.what = outcome::returned;
  } catch (Rcpp::internal::InterruptedException&) {
    state.what = outcome::interrupted;
  } catch (Rcpp::LongjumpException& e) {
    // Rcpp keeps the token preserved until the jump is resumed.
    state.value = e.token;
    state.what = outcome::jumped;
  } catch (Rcpp::exception& e) {
    state.caught = copy_caught(e);
    note_argument(*call->routine, state.caught);
    state.what = outcome::failed;
  } catch (std::exception& e) {
    state.caught = copy_caught(e, true);
    note_argument(*call->routine, state.caught);
    state.what = outcome::failed;
  } catch (...) {
    state.what = outcome::failed;
  }
  release_arguments(*call->routine);
  return R_NilValue;
}

// R jumped out of the routine (or out of converting its arguments): release
// the arguments converted so far, and leave the RNG scope on the way out.
template <typename Routine>
void leave_scope_on_jump(void* data, Rboolean jump) {
  if (!jump) return;
  release_arguments(*static_cast<routine_call<Routine>*>(data)->routine);
  Rcpp::internal::exitRNGScope();
}

// The R call through which the routine was reached, found as Rcpp finds it:
// the last of sys.calls(), or the one before Rcpp's own evaluation frame.
inline SEXP last_call() {
  static SEXP const sys_calls_sym = Rf_install("sys.calls");
  SEXP expr = Rf_protect(Rf_lang1(sys_calls_sym));
  SEXP calls = Rf_protect(Rf_eval(expr, R_BaseEnv));
  SEXP call = R_NilValue;
  if (TYPEOF(calls) == LISTSXP) {
    SEXP prev = calls;
    for (SEXP cur = calls; CDR(cur) != R_NilValue; cur = CDR(cur)) {
      if (Rcpp::internal::is_Rcpp_eval_call(CAR(cur))) break;
      prev = cur;
    }
    call = CAR(prev);
  }
  Rf_unprotect(2);
  return call;
}

// Hands an Rcpp::exception's stack trace to Rcpp, as Rcpp does before making
// its condition. Rcpp releases before 1.0 record the trace when the
// exception is made, and have no such member; then there is nothing to do.
template <typename Exception>
auto copy_stack_trace(const Exception& e, int)
    -> decltype(e.copy_stack_trace_to_r()) {
  e.copy_stack_trace_to_r();
}
template <typename Exception>
void copy_stack_trace(const Exception&, long) {}

// "argument 2 of scale_by(): <what Rcpp said>", for a failed conversion. The
// routine's name is its bridge's without the "_<package>_" prefix.
inline std::string argument_message(const caught_exception& caught) {
  std::string routine = caught.routine;
  if (routine.size() > 1 && routine[0] == '_') {
    std::string::size_type end = routine.find('_', 1);
    if (end != std::string::npos) routine.erase(0, end + 1);
  }
  std::string out = "argument " + std::to_string(caught.argument);
  if (!routine.empty()) out += " of " + routine + "()";
  return out + ": " + caught.message;
}

// The condition Rcpp makes for a C++ exception, from Rcpp's own pieces and in
// the same order of calls. NULL if one of them throws.
inline SEXP cpp_condition(caught_exception& caught) {
  int protected_here = 0;
  SEXP condition = NULL;
  try {
    if (caught.rcpp) copy_stack_trace(*caught.rcpp, 0);
    caught.type = demangle(caught.mangled_type);
    SEXP call = R_NilValue, cppstack = R_NilValue;
    if (caught.include_call) {
      call = Rf_protect(last_call());
      ++protected_here;
      cppstack = Rf_protect(rcpp_get_stack_trace());
      ++protected_here;
    }
    SEXP classes = Rf_protect(get_exception_classes(caught.type));
    ++protected_here;
    if (caught.argument > 0) caught.message = argument_message(caught);
    SEXP made =
        Rf_protect(make_condition(caught.message, call, cppstack, classes));
    ++protected_here;
    rcpp_set_stack_trace(R_NilValue);
    condition = made;
  } catch (...) {
    condition = NULL;
  }
  Rf_unprotect(protected_here);
  return condition;
}

// What Rcpp hands stop() for an exception it knows nothing about: the message
// as a "try-error" with its simpleError attached.
inline SEXP try_error(const char* message) {
  static SEXP const simple_error_sym = Rf_install("simpleError");
  static SEXP const condition_sym = Rf_install("condition");
  SEXP text = Rf_protect(Rf_mkString(message));
  SEXP expr = Rf_protect(Rf_lang2(simple_error_sym, text));
  SEXP condition = Rf_protect(Rf_eval(expr, R_BaseEnv));
  SEXP error = Rf_protect(Rf_mkString(message));
  Rf_setAttrib(error, R_ClassSymbol, Rf_protect(Rf_mkString("try-error")));
  Rf_setAttrib(error, condition_sym, condition);
  Rf_unprotect(5);
  return error;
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

inline void free_caught(void* data, Rboolean) {
  call_state& state = *static_cast<call_state*>(data);
  delete state.caught;
  state.caught = NULL;
}

}  // namespace bridge

template <typename Routine>
SEXP guarded_call(Routine routine) {
  using namespace bridge;
  // Looked up before anything else, so a failure here is not translated.
  static SEXP const stop_sym = Rf_install("stop");
  SEXP token = unwind_token();

  call_state state = {0, outcome::returned, R_NilValue, NULL};
  R_ProtectWithIndex(R_NilValue, &state.slot);
  Rcpp::internal::enterRNGScope();
  routine_call<Routine> call = {&routine, &state};
  R_UnwindProtect(run_routine<Routine>, &call, leave_scope_on_jump<Routine>,
                  &call, token);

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
  return guarded_call(bound);
}

}  // namespace pelvarinKos
