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
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <type_traits>

namespace {

enum fault { none, r_error, bad_alloc };

// The compilers take a cast to void (*)(void) for any function's, so that a
// double's cast to DL_FUNC does not warn (-Wcast-function-type).
typedef void (*any_function)(void);

struct entry {
  const char* name;
  DL_FUNC double_fn;
  DL_FUNC rcpp_fn;
  fault mode;
};

// The handles alive: Rcpp's token for each, and the object it keeps.
struct handle {
  SEXP token, object;
};
handle live[4096];
int n_live = 0;

SEXP preserve_double(SEXP);
void remove_double(SEXP);
std::string demangle_double(const std::string&);
SEXP get_stack_trace_double();
void* dataptr_double(SEXP);

entry entries[] = {
    {"Rcpp_precious_preserve", (DL_FUNC)(any_function)&preserve_double, NULL,
     none},
    {"Rcpp_precious_remove", (DL_FUNC)(any_function)&remove_double, NULL, none},
    {"demangle", (DL_FUNC)(any_function)&demangle_double, NULL, none},
    {"rcpp_get_stack_trace", (DL_FUNC)(any_function)&get_stack_trace_double,
     NULL, none},
    {"dataptr", (DL_FUNC)(any_function)&dataptr_double, NULL, none},
};
enum { PRESERVE, REMOVE, DEMANGLE, GET_STACK_TRACE, DATAPTR };

// Fails as the entry's mode says; returns only when it is `none`.
void maybe_fail(const entry& e) {
  if (e.mode == r_error) Rf_error("raised by the %s double", e.name);
  if (e.mode == bad_alloc) throw std::bad_alloc();
}

long preserves_until_failure = 0;  // 0: none fails

SEXP preserve_double(SEXP object) {
  // As when R's heap is full: Rcpp's preserve allocates a cell first.
  if (preserves_until_failure > 0 && --preserves_until_failure == 0)
    Rf_error("raised by the Rcpp_precious_preserve double");
  SEXP token = ((SEXP(*)(SEXP))(any_function)entries[PRESERVE].rcpp_fn)(object);
  if (token != R_NilValue && n_live < 4096) live[n_live++] = {token, object};
  return token;
}

void remove_double(SEXP token) {
  for (int i = n_live - 1; i >= 0; --i) {
    if (live[i].token == token) {
      live[i] = live[--n_live];
      break;
    }
  }
  ((void (*)(SEXP))(any_function)entries[REMOVE].rcpp_fn)(token);
}

std::string demangle_double(const std::string& name) {
  maybe_fail(entries[DEMANGLE]);
  typedef std::string (*demangle_fn)(const std::string&);
  return ((demangle_fn)(any_function)entries[DEMANGLE].rcpp_fn)(name);
}

SEXP get_stack_trace_double() {
  maybe_fail(entries[GET_STACK_TRACE]);
  return ((SEXP(*)(void))(any_function)entries[GET_STACK_TRACE].rcpp_fn)();
}

void* dataptr_double(SEXP x) {
  maybe_fail(entries[DATAPTR]);
  return ((void* (*)(SEXP))(any_function)entries[DATAPTR].rcpp_fn)(x);
}

long allocations_until_failure = 0;  // 0: none fails

// True when this allocation is the one set to fail.
bool allocation_fails() {
  return allocations_until_failure > 0 && --allocations_until_failure == 0;
}

// The blocks of a mebibyte or more that the module's operator new made and
// its operator delete has not freed yet: what a leaked C++ vector shows as.
const std::size_t large = 1 << 20;
void* large_blocks[256];
int n_large = 0;

void note_new(void* p, std::size_t size) {
  if (size >= large && n_large < 256) large_blocks[n_large++] = p;
}
void note_delete(void* p) {
  for (int i = n_large - 1; i >= 0; --i) {
    if (large_blocks[i] == p) {
      large_blocks[i] = large_blocks[--n_large];
      return;
    }
  }
}

}  // namespace

// The module's own operator new, which can be set to fail. The module is
// linked so that its calls bind to it (see Makevars): it serves the code
// compiled into this module, the package's bridge among it, and nothing
// else. It allocates through the process's operator new (a sanitizer's,
// where one is preloaded), which frees what it made.
namespace {
typedef void* (*new_fn)(std::size_t);
typedef void (*delete_fn)(void*);
// operator new(std::size_t), mangled: std::size_t is unsigned long ("m") on
// a 64-bit Linux and unsigned int ("j") on a 32-bit one.
new_fn process_new() {
  static new_fn fn = (new_fn)dlsym(
      RTLD_DEFAULT,
      std::is_same<std::size_t, unsigned long>::value ? "_Znwm" : "_Znwj");
  return fn;
}
delete_fn process_delete() {
  static delete_fn fn = (delete_fn)dlsym(RTLD_DEFAULT, "_ZdlPv");
  return fn;
}
}  // namespace

void* operator new(std::size_t size) {
  if (allocation_fails()) throw std::bad_alloc();
  void* p = process_new()(size);
  note_new(p, size);
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return NULL;
  }
}
void operator delete(void* p) noexcept {
  note_delete(p);
  process_delete()(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

extern "C" {

// doubles_install("demangle"): puts the named double in place. R raises an
// error if Rcpp provides no such entry point (older releases lack some).
SEXP doubles_install(SEXP name) {
  const char* n = CHAR(STRING_ELT(name, 0));
  for (entry& e : entries) {
    if (strcmp(e.name, n) != 0) continue;
    if (e.rcpp_fn == NULL) e.rcpp_fn = R_GetCCallable("Rcpp", e.name);
    R_RegisterCCallable("Rcpp", e.name, e.double_fn);
    return R_NilValue;
  }
  Rf_error("no double of '%s'", n);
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

// The objects that Rcpp handles keep alive, in modules that fetched the
// doubles.
SEXP doubles_live_handles(void) {
  SEXP objects = Rf_protect(Rf_allocVector(VECSXP, n_live));
  for (int i = 0; i < n_live; ++i) SET_VECTOR_ELT(objects, i, live[i].object);
  Rf_unprotect(1);
  return objects;
}

// doubles_fail_allocation(n): the n-th allocation through this module's
// operator new from now on fails (0: none). Returns TRUE if the replacement
// is the one in use here.
SEXP doubles_fail_allocation(SEXP n) {
  allocations_until_failure = 1;
  bool in_use = false;
  try {
    // Through a volatile, so that the compiler cannot drop the pair.
    void* volatile p = ::operator new(1);
    ::operator delete(p);
  } catch (std::bad_alloc&) {
    in_use = true;
  }
  allocations_until_failure = Rf_asInteger(n);
  return Rf_ScalarLogical(in_use);
}

// doubles_fail_preserve(n): the n-th Rcpp_precious_preserve from now on
// raises an R error (0: none), as R does when the cell it allocates cannot
// be had.
SEXP doubles_fail_preserve(SEXP n) {
  preserves_until_failure = Rf_asInteger(n);
  return R_NilValue;
}

// The number of large blocks the module's operator new has live.
SEXP doubles_large_blocks(void) { return Rf_ScalarInteger(n_large); }

// How many exceptions are thrown and not yet caught: above zero once R has
// jumped out of a destructor that ran during unwinding.
SEXP doubles_uncaught_exceptions(void) {
  return Rf_ScalarInteger(std::uncaught_exceptions());
}

}  // extern "C"
