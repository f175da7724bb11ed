// Test doubles of entry points that Rcpp registers for other packages. Each
// forwards to Rcpp's own function, unless told to fail the way a hostile
// environment would make it fail: by raising an R error, or by throwing
// std::bad_alloc. The precious-list pair also counts the handles that are
// alive, so a test can tell whether a call left any behind.
//
// Modules fetch these entry points on first use and keep them, so the doubles
// must be installed before any module's first call.

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace {

enum fault { none, r_error, bad_alloc };

struct entry {
  const char* name;
  DL_FUNC double_fn;
  DL_FUNC rcpp_fn;
  fault mode;
};

long live_handles = 0;

SEXP preserve_double(SEXP);
void remove_double(SEXP);
std::string demangle_double(const std::string&);
SEXP get_stack_trace_double();
void* dataptr_double(SEXP);

entry entries[] = {
    {"Rcpp_precious_preserve", (DL_FUNC)&preserve_double, NULL, none},
    {"Rcpp_precious_remove", (DL_FUNC)&remove_double, NULL, none},
    {"demangle", (DL_FUNC)&demangle_double, NULL, none},
    {"rcpp_get_stack_trace", (DL_FUNC)&get_stack_trace_double, NULL, none},
    {"dataptr", (DL_FUNC)&dataptr_double, NULL, none},
};
enum { PRESERVE, REMOVE, DEMANGLE, GET_STACK_TRACE, DATAPTR };

// Fails as the entry's mode says; returns only when it is `none`.
void maybe_fail(const entry& e) {
  if (e.mode == r_error) Rf_error("raised by the %s double", e.name);
  if (e.mode == bad_alloc) throw std::bad_alloc();
}

SEXP preserve_double(SEXP object) {
  SEXP token = ((SEXP(*)(SEXP))entries[PRESERVE].rcpp_fn)(object);
  if (token != R_NilValue) ++live_handles;
  return token;
}

void remove_double(SEXP token) {
  if (token != R_NilValue) --live_handles;
  ((void (*)(SEXP))entries[REMOVE].rcpp_fn)(token);
}

std::string demangle_double(const std::string& name) {
  maybe_fail(entries[DEMANGLE]);
  typedef std::string (*demangle_fn)(const std::string&);
  return ((demangle_fn)entries[DEMANGLE].rcpp_fn)(name);
}

SEXP get_stack_trace_double() {
  maybe_fail(entries[GET_STACK_TRACE]);
  return ((SEXP(*)(void))entries[GET_STACK_TRACE].rcpp_fn)();
}

void* dataptr_double(SEXP x) {
  maybe_fail(entries[DATAPTR]);
  return ((void* (*)(SEXP))entries[DATAPTR].rcpp_fn)(x);
}

}  // namespace

extern "C" {

SEXP doubles_install(void) {
  for (entry& e : entries) {
    if (e.rcpp_fn == NULL) e.rcpp_fn = R_GetCCallable("Rcpp", e.name);
    R_RegisterCCallable("Rcpp", e.name, e.double_fn);
  }
  return R_NilValue;
}

// doubles_fail("demangle", "r_error"): how the named double fails from now
// on ("none", "r_error" or "bad_alloc").
SEXP doubles_fail(SEXP name, SEXP mode) {
  static const char* const modes[] = {"none", "r_error", "bad_alloc"};
  const char* n = CHAR(STRING_ELT(name, 0));
  const char* m = CHAR(STRING_ELT(mode, 0));
  int f = 0;
  while (f < 3 && strcmp(m, modes[f]) != 0) ++f;
  if (f == 3) Rf_error("no fault mode '%s'", m);
  for (entry& e : entries) {
    if (!strcmp(e.name, n)) {
      e.mode = (fault)f;
      return R_NilValue;
    }
  }
  Rf_error("no double of '%s'", n);
}

// The number of Rcpp handles alive in modules that fetched the doubles.
SEXP doubles_live_handles(void) {
  return Rf_ScalarReal((double)live_handles);
}

// How many exceptions are thrown and not yet caught: above zero once R has
// jumped out of a destructor that ran during unwinding.
SEXP doubles_uncaught_exceptions(void) {
  return Rf_ScalarInteger(std::uncaught_exceptions());
}

}  // extern "C"
