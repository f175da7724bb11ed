// The work of the benchmark through cpp11, as a cpp11 package does it, with
// the registration written out by hand: each routine inside BEGIN_CPP11 and
// END_CPP11, and inside the RNG synchronisation that pelvarinKos makes
// around every call (GetRNGstate() before the routine, PutRNGstate() after,
// also when it fails).

#include <R_ext/Random.h>
#include <R_ext/Rdynload.h>

#include <cpp11/declarations.hpp>
#include <cpp11/doubles.hpp>
#include <cpp11/list.hpp>
#include <cpp11/protect.hpp>
#include <cpp11/sexp.hpp>
#include <cpp11/strings.hpp>
#include <stdexcept>
#include <string>

namespace {

struct rng_scope {
  rng_scope() { GetRNGstate(); }
  ~rng_scope() { PutRNGstate(); }
};

cpp11::writable::list hello_world() {
  cpp11::writable::strings x(2);
  x[0] = "foo";
  x[1] = "bar";
  cpp11::writable::doubles y(2);
  y[0] = 0.0;
  y[1] = 1.0;
  cpp11::writable::list z(2);
  z[0] = x;
  z[1] = y;
  return z;
}

cpp11::writable::doubles three(cpp11::doubles x, double by,
                               const std::string& label) {
  if (label.empty()) cpp11::stop("`label` must not be empty");
  R_xlen_t n = x.size();
  cpp11::writable::doubles out(n);
  // Through the data pointers, as the floor and the bridge's routine do.
  const double* in = REAL(x);
  double* o = REAL(out);
  for (R_xlen_t i = 0; i < n; ++i) o[i] = in[i] * by;
  return out;
}

}  // namespace

extern "C" {

// The result is held by a cpp11::sexp, which protects it, until the RNG
// scope has been left: PutRNGstate() allocates.
SEXP peer_hello_world() {
  BEGIN_CPP11
  cpp11::sexp result;
  {
    rng_scope scope;
    result = hello_world();
  }
  return result;
  END_CPP11
}

SEXP peer_three(SEXP x, SEXP by, SEXP label) {
  BEGIN_CPP11
  cpp11::sexp result;
  {
    rng_scope scope;
    result = three(cpp11::as_cpp<cpp11::doubles>(x), cpp11::as_cpp<double>(by),
                   cpp11::as_cpp<std::string>(label));
  }
  return result;
  END_CPP11
}

SEXP peer_runtime_error() {
  BEGIN_CPP11
  rng_scope scope;
  throw std::runtime_error("thrown as std::runtime_error");
  END_CPP11
}

SEXP peer_stop() {
  BEGIN_CPP11
  rng_scope scope;
  cpp11::stop("thrown by cpp11::stop");
  END_CPP11
}

static const R_CallMethodDef call_routine_table[] = {
    {"peer_hello_world", (DL_FUNC)&peer_hello_world, 0},
    {"peer_three", (DL_FUNC)&peer_three, 3},
    {"peer_runtime_error", (DL_FUNC)&peer_runtime_error, 0},
    {"peer_stop", (DL_FUNC)&peer_stop, 0},
    {NULL, NULL, 0}};

void R_init_pelvarinKosPeer(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
