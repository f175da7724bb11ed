#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "rcpp.h"

BINDING_HIDDEN_BEGIN
namespace binding {
namespace bridge {

// What a catch clause keeps of a C++ exception for the condition: the
// exception itself, kept alive past its clause by an exception_ptr (the
// runtimes of gcc and clang hand out the caught object itself, not a copy),
// so that nothing of it is copied while the clause runs.
struct caught_exception {
  std::exception_ptr kept;
  const std::exception* object = nullptr;
  // The same object when it is an Rcpp::exception, which keeps its stack
  // trace to itself.
  const Rcpp::exception* rcpp = nullptr;
  bool include_call = false;
  // Made while the condition is built.
  std::string message;
  std::string type;  // mangled, then demangled
  // The argument whose conversion failed (from 1) and the bridge that made
  // the call, or 0 when the routine itself failed.
  int argument = 0;
  const char* bridge = "";
};

// Keeps a caught exception in a new record; NULL if that fails. Runs inside
// a catch clause, so it neither calls R nor lets anything escape.
inline caught_exception* keep_caught(const std::exception& e, bool include_call,
                                     const Rcpp::exception* rcpp) noexcept {
  caught_exception* caught = new (std::nothrow) caught_exception;
  if (caught == NULL) return NULL;
  caught->kept = std::current_exception();
  if (!caught->kept) {
    delete caught;
    return NULL;
  }
  caught->object = &e;
  caught->rcpp = rcpp;
  caught->include_call = include_call;
  return caught;
}

inline caught_exception* keep_caught(const std::exception& e) noexcept {
  return keep_caught(e, true, nullptr);
}

inline caught_exception* keep_caught(const Rcpp::exception& e) noexcept {
  return keep_caught(e, e.include_call(), &e);
}

// The prefix of the package's bridges' names, which a routine's name in an
// error message leaves out.
constexpr char bridge_prefix[] = "_pelvarinKos_";

// The routine's name in messages, from the name of the function that called
// guarded_call(): a bridge named _pelvarinKos_<routine> (tools/check-tree
// checks that it hands <routine> on), or another plain C name. Anything else
// (a lambda's "operator()", a template's signature) is no routine's name,
// and gives "".
inline std::string routine_name(const char* bridge) {
  std::string name = bridge;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return "";
  }
  if (name.compare(0, sizeof bridge_prefix - 1, bridge_prefix) == 0)
    name.erase(0, sizeof bridge_prefix - 1);
  return name;
}

// "argument 2 of scale_by(): <what Rcpp said>", for a failed conversion, or
// "argument 2: ..." when the routine has no name.
inline std::string argument_message(const caught_exception& caught) {
  std::string routine = routine_name(caught.bridge);
  char number[16];
  std::snprintf(number, sizeof number, "%d", caught.argument);
  std::string out = std::string("argument ") + number;
  if (!routine.empty()) out += " of " + routine + "()";
  return out + ": " + caught.message;
}

// The R call through which the routine was reached, found as Rcpp finds it:
// the last of sys.calls(), or the one before Rcpp's own evaluation frame.
// sys.calls() comes from the base environment, like stop(), so that a
// binding in the global environment cannot stand in for it.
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

// The condition Rcpp makes for a C++ exception, from Rcpp's own pieces and in
// the same order of calls. NULL if one of them throws.
inline SEXP cpp_condition(caught_exception& caught) {
  int protected_here = 0;
  SEXP condition = NULL;
  try {
    // A what() that breaks its contract by giving no text gives an empty
    // message.
    const char* what = caught.object->what();
    caught.message = what != NULL ? what : "";
    // Rcpp hands the exception's stack trace on before making its condition.
    if (caught.rcpp) caught.rcpp->copy_stack_trace_to_r();
    // The mangled name sits in the record while Rcpp demangles it, so that a
    // jump out of demangling frees it with the record.
    caught.type = std::string(typeid(*caught.object).name());
    caught.type = demangle(caught.type);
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
// as a "try-error" with its simpleError attached, made by simpleError() from
// the base environment.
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

}  // namespace bridge
}  // namespace binding
BINDING_HIDDEN_END
