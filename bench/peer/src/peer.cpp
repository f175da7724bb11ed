// The work of the benchmark through cpp11, as a cpp11 package does it, with
// the registration written out by hand: each routine inside BEGIN_CPP11 and
// END_CPP11, and inside the RNG synchronisation that the package makes
// around every call (GetRNGstate() before the routine, PutRNGstate() after,
// also when it fails).

#include <R_ext/Random.h>
#include <R_ext/Rdynload.h>

#include <cpp11/as.hpp>
#include <cpp11/declarations.hpp>
#include <cpp11/doubles.hpp>
#include <cpp11/function.hpp>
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

// The greeting's raw calls, as the package's routine makes them: the strings
// and the list's elements set with the R API, the numbers through the
// vector's data.
cpp11::writable::list hello_world() {
  cpp11::writable::strings x(2);
  SET_STRING_ELT(x, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(x, 1, Rf_mkChar("bar"));
  cpp11::writable::doubles y(2);
  y[0] = 0.0;
  y[1] = 1.0;
  cpp11::writable::list z(2);
  SET_VECTOR_ELT(z, 0, x);
  SET_VECTOR_ELT(z, 1, y);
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

// The per-parameter work: the sum of the first elements of 1, 3, 6 or 12
// double vectors, or of 12 doubles, as the bridge's and the floor's.
double vectors_1(const cpp11::doubles& a) { return a[0]; }
double vectors_3(const cpp11::doubles& a, const cpp11::doubles& b,
                 const cpp11::doubles& c) {
  return a[0] + b[0] + c[0];
}
double vectors_6(const cpp11::doubles& a, const cpp11::doubles& b,
                 const cpp11::doubles& c, const cpp11::doubles& d,
                 const cpp11::doubles& e, const cpp11::doubles& f) {
  return a[0] + b[0] + c[0] + d[0] + e[0] + f[0];
}
double vectors_12(const cpp11::doubles& a, const cpp11::doubles& b,
                  const cpp11::doubles& c, const cpp11::doubles& d,
                  const cpp11::doubles& e, const cpp11::doubles& f,
                  const cpp11::doubles& g, const cpp11::doubles& h,
                  const cpp11::doubles& i, const cpp11::doubles& j,
                  const cpp11::doubles& k, const cpp11::doubles& l) {
  return a[0] + b[0] + c[0] + d[0] + e[0] + f[0] + g[0] + h[0] + i[0] + j[0] +
         k[0] + l[0];
}
double scalars_12(double a, double b, double c, double d, double e, double f,
                  double g, double h, double i, double j, double k, double l) {
  return a + b + c + d + e + f + g + h + i + j + k + l;
}

}  // namespace

// The callback routine, defined in callback.cpp.
void peer_callback_routine(SEXP f);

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

SEXP peer_callback(SEXP f) {
  BEGIN_CPP11
  rng_scope scope;
  cpp11::function fun(f);
  fun();
  return R_NilValue;
  END_CPP11
}
SEXP peer_callback_apart(SEXP f) {
  BEGIN_CPP11
  rng_scope scope;
  peer_callback_routine(f);
  return R_NilValue;
  END_CPP11
}

SEXP peer_vectors_1(SEXP a) {
  BEGIN_CPP11
  cpp11::sexp result;
  {
    rng_scope scope;
    result = cpp11::as_sexp(vectors_1(cpp11::as_cpp<cpp11::doubles>(a)));
  }
  return result;
  END_CPP11
}

SEXP peer_vectors_3(SEXP a, SEXP b, SEXP c) {
  BEGIN_CPP11
  cpp11::sexp result;
  {
    rng_scope scope;
    result = cpp11::as_sexp(vectors_3(cpp11::as_cpp<cpp11::doubles>(a),
                                      cpp11::as_cpp<cpp11::doubles>(b),
                                      cpp11::as_cpp<cpp11::doubles>(c)));
  }
  return result;
  END_CPP11
}

SEXP peer_vectors_6(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f) {
  BEGIN_CPP11
  cpp11::sexp result;
  {
    rng_scope scope;
    result = cpp11::as_sexp(vectors_6(
        cpp11::as_cpp<cpp11::doubles>(a), cpp11::as_cpp<cpp11::doubles>(b),
        cpp11::as_cpp<cpp11::doubles>(c), cpp11::as_cpp<cpp11::doubles>(d),
        cpp11::as_cpp<cpp11::doubles>(e), cpp11::as_cpp<cpp11::doubles>(f)));
  }
  return result;
  END_CPP11
}

SEXP peer_vectors_12(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f, SEXP g,
                     SEXP h, SEXP i, SEXP j, SEXP k, SEXP l) {
  BEGIN_CPP11
  cpp11::sexp result;
  {
    rng_scope scope;
    result = cpp11::as_sexp(vectors_12(
        cpp11::as_cpp<cpp11::doubles>(a), cpp11::as_cpp<cpp11::doubles>(b),
        cpp11::as_cpp<cpp11::doubles>(c), cpp11::as_cpp<cpp11::doubles>(d),
        cpp11::as_cpp<cpp11::doubles>(e), cpp11::as_cpp<cpp11::doubles>(f),
        cpp11::as_cpp<cpp11::doubles>(g), cpp11::as_cpp<cpp11::doubles>(h),
        cpp11::as_cpp<cpp11::doubles>(i), cpp11::as_cpp<cpp11::doubles>(j),
        cpp11::as_cpp<cpp11::doubles>(k), cpp11::as_cpp<cpp11::doubles>(l)));
  }
  return result;
  END_CPP11
}

SEXP peer_scalars_12(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f, SEXP g,
                     SEXP h, SEXP i, SEXP j, SEXP k, SEXP l) {
  BEGIN_CPP11
  cpp11::sexp result;
  {
    rng_scope scope;
    result = cpp11::as_sexp(
        scalars_12(cpp11::as_cpp<double>(a), cpp11::as_cpp<double>(b),
                   cpp11::as_cpp<double>(c), cpp11::as_cpp<double>(d),
                   cpp11::as_cpp<double>(e), cpp11::as_cpp<double>(f),
                   cpp11::as_cpp<double>(g), cpp11::as_cpp<double>(h),
                   cpp11::as_cpp<double>(i), cpp11::as_cpp<double>(j),
                   cpp11::as_cpp<double>(k), cpp11::as_cpp<double>(l)));
  }
  return result;
  END_CPP11
}

typedef void (*any_function)(void);

static const R_CallMethodDef call_routine_table[] = {
    {"peer_hello_world", (DL_FUNC)&peer_hello_world, 0},
    {"peer_three", (DL_FUNC)&peer_three, 3},
    {"peer_runtime_error", (DL_FUNC)&peer_runtime_error, 0},
    {"peer_stop", (DL_FUNC)&peer_stop, 0},
    {"peer_callback", (DL_FUNC)(any_function)&peer_callback, 1},
    {"peer_callback_apart", (DL_FUNC)(any_function)&peer_callback_apart, 1},
    {"peer_vectors_1", (DL_FUNC)(any_function)&peer_vectors_1, 1},
    {"peer_vectors_3", (DL_FUNC)(any_function)&peer_vectors_3, 3},
    {"peer_vectors_6", (DL_FUNC)(any_function)&peer_vectors_6, 6},
    {"peer_vectors_12", (DL_FUNC)(any_function)&peer_vectors_12, 12},
    {"peer_scalars_12", (DL_FUNC)(any_function)&peer_scalars_12, 12},
    {NULL, NULL, 0}};

void R_init_benchPeer(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
