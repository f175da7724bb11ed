// The benchmark's three-argument work through the package's own bridge,
// built with the package's flags and headers, as a routine of the package
// would be: x * by as a new double vector, for a non-empty label.

#include <R_ext/Rdynload.h>

#include <stdexcept>
#include <string>

#include "bridge.h"

namespace {

// An empty x gives an empty result, because the loop then runs zero times; x = {1, 2} with by = 3
// gives {3, 6}.
Rcpp::NumericVector three(const Rcpp::NumericVector& x, double by,
                          const std::string& label) {
  // Rcpp::stop throws a C++ exception, so this function must run inside something that catches it
  // before control returns to R's C code. Checking first means nothing is allocated for a bad
  // label.
  if (label.empty()) Rcpp::stop("`label` must not be empty");
  // R_xlen_t, not int, so that vectors of more than 2^31 - 1 elements still count correctly.
  R_xlen_t n = x.size();
  // no_init leaves the elements unset, which saves a pass of zero filling; the loop below must
  // therefore write every index from 0 to n - 1 before out is returned.
  Rcpp::NumericVector out(Rcpp::no_init(n));
  // Through the data pointers, as the floor and the peer do.
  const double* in = x.begin();
  double* o = out.begin();
  // NA and NaN need no branch: the multiplication carries them through.
  for (R_xlen_t i = 0; i < n; ++i) o[i] = in[i] * by;
  return out;
}

// The per-parameter cost: routines of 1, 3, 6 and 12 double vectors, and of
// 12 doubles, each giving back the sum of its arguments' first elements,
// as the peer's and the floor's do; through the bridge and through the
// usual hand-written Rcpp entry point.
typedef const Rcpp::NumericVector& vec;
// Reads one element however long the vector is, so the body costs next to nothing beside the
// argument conversion. Callers must pass vectors with at least one element, here and in the wider
// versions below.
double vectors_1(vec a) { return a[0]; }
double vectors_3(vec a, vec b, vec c) { return a[0] + b[0] + c[0]; }
double vectors_6(vec a, vec b, vec c, vec d, vec e, vec f) {
  return a[0] + b[0] + c[0] + d[0] + e[0] + f[0];
}
// With first elements 1 to 12 the sum is 78; the additions run left to right, so rounding is the
// same for both entry points that call this.
double vectors_12(vec a, vec b, vec c, vec d, vec e, vec f, vec g, vec h, vec i,
                  vec j, vec k, vec l) {
  return a[0] + b[0] + c[0] + d[0] + e[0] + f[0] + g[0] + h[0] + i[0] + j[0] +
         k[0] + l[0];
}
double scalars_12(double a, double b, double c, double d, double e, double f,
                  double g, double h, double i, double j, double k, double l) {
  return a + b + c + d + e + f + g + h + i + j + k + l;
}

// An R error inside a call back into R: the routine calls f(), which
// stops, and the error goes on to the caller's handler as itself.
void callback(const Rcpp::Function& f) { f(); }

}  // namespace

// Defined in apart.cpp: the callback routine, and two routines that fail.
void callback_apart(const Rcpp::Function& f);
Rcpp::List rcpp_stop_apart();
Rcpp::List runtime_error_apart();

namespace {

// The hand-written Rcpp entry point of a callback routine, as Rcpp's
// generator writes one.
template <void (*Routine)(const Rcpp::Function&)>
SEXP hand_callback_of(SEXP f_) {
  BEGIN_RCPP
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<const Rcpp::Function&>::type f(f_);
  Routine(f);
  return R_NilValue;
  END_RCPP
}

// The cheapest way by hand to the outcome the bridge gives a failing
// routine: the RNG scope entered and left, the routine called, its C++
// exception caught, the condition Rcpp makes of it (the same classes, fields
// and call) built with R's API instead of Rcpp's pieces, then stop(). The
// routine is the bridge's, in a unit of its own (apart.cpp), so the throw
// unwinds the same frames; `here` throws in this frame instead, one fewer.
// None of the bridge's shields: leaving the scope is not guarded, and
// neither Rcpp's demangler nor its stack trace is asked.
SEXP built_failure(bool rcpp, bool here) {
  static SEXP const stop_sym = Rf_install("stop");
  Rcpp::internal::enterRNGScope();
  std::string type, message;
  try {
    if (here && rcpp) Rcpp::stop("thrown by Rcpp::stop");
    if (here) throw std::runtime_error("thrown as std::runtime_error");
    if (rcpp)
      rcpp_stop_apart();
    else
      runtime_error_apart();
  } catch (std::exception& e) {
    type = rcpp ? "Rcpp::exception" : "std::runtime_error";
    message = e.what();
  }
  Rcpp::internal::exitRNGScope();
  SEXP call = Rf_protect(binding::bridge::last_call());
  SEXP condition = Rf_protect(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(condition, 0, Rf_mkString(message.c_str()));
  SET_VECTOR_ELT(condition, 1, call);
  SET_VECTOR_ELT(condition, 2, R_NilValue);
  SEXP names = Rf_allocVector(STRSXP, 3);
  Rf_setAttrib(condition, R_NamesSymbol, names);
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  SET_STRING_ELT(names, 2, Rf_mkChar("cppstack"));
  SEXP classes = Rf_allocVector(STRSXP, 4);
  Rf_setAttrib(condition, R_ClassSymbol, classes);
  SET_STRING_ELT(classes, 0, Rf_mkChar(type.c_str()));
  SET_STRING_ELT(classes, 1, Rf_mkChar("C++Error"));
  SET_STRING_ELT(classes, 2, Rf_mkChar("error"));
  SET_STRING_ELT(classes, 3, Rf_mkChar("condition"));
  SEXP expr = Rf_protect(Rf_lang2(stop_sym, condition));
  Rf_eval(expr, R_BaseEnv);
  Rf_unprotect(3);
  return R_NilValue;
}

}  // namespace

extern "C" {

SEXP built_rcpp_exception() { return built_failure(true, false); }
SEXP built_std_exception() { return built_failure(false, false); }
SEXP built_here_rcpp_exception() { return built_failure(true, true); }
SEXP built_here_std_exception() { return built_failure(false, true); }
SEXP bench_rcpp_exception() { return binding::guarded_call(rcpp_stop_apart); }
SEXP bench_std_exception() {
  return binding::guarded_call(runtime_error_apart);
}

SEXP bench_callback(SEXP f) { return binding::guarded_call(callback, f); }
SEXP bench_callback_apart(SEXP f) {
  return binding::guarded_call(callback_apart, f);
}

SEXP bench_three(SEXP x, SEXP by, SEXP label) {
  return binding::guarded_call(three, x, by, label);
}

SEXP bench_vectors_1(SEXP a) { return binding::guarded_call(vectors_1, a); }
SEXP bench_vectors_3(SEXP a, SEXP b, SEXP c) {
  return binding::guarded_call(vectors_3, a, b, c);
}
SEXP bench_vectors_6(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f) {
  return binding::guarded_call(vectors_6, a, b, c, d, e, f);
}
SEXP bench_vectors_12(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f, SEXP g,
                      SEXP h, SEXP i, SEXP j, SEXP k, SEXP l) {
  return binding::guarded_call(vectors_12, a, b, c, d, e, f, g, h, i, j, k, l);
}
SEXP bench_scalars_12(SEXP a, SEXP b, SEXP c, SEXP d, SEXP e, SEXP f, SEXP g,
                      SEXP h, SEXP i, SEXP j, SEXP k, SEXP l) {
  return binding::guarded_call(scalars_12, a, b, c, d, e, f, g, h, i, j, k, l);
}

// The usual hand-written Rcpp entry point: the result and the RNG scope as
// objects, each argument an Rcpp::traits::input_parameter, and Rcpp's own
// BEGIN_RCPP/END_RCPP around it.
SEXP hand_vectors_1(SEXP a_) {
  // Opens the try block that END_RCPP closes, so an exception from a conversion or from the
  // routine becomes an R error instead of unwinding into R's C code.
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  // Declared after the result object and so destroyed before it: the destructor's PutRNGstate()
  // can allocate, and the result must still be protected then.
  Rcpp::RNGScope rcpp_rngScope_gen;
  // For a const reference the converted vector is held in this object, so it lives until the
  // function ends. A double vector is used in place, while an integer one is coerced to a new
  // vector.
  Rcpp::traits::input_parameter<vec>::type a(a_);
  // wrap makes a length-one double vector; assigning it to the RObject protects it while the
  // parameters and the RNG scope are destroyed.
  rcpp_result_gen = Rcpp::wrap(vectors_1(a));
  return rcpp_result_gen;
  END_RCPP
}
SEXP hand_vectors_3(SEXP a_, SEXP b_, SEXP c_) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<vec>::type a(a_);
  Rcpp::traits::input_parameter<vec>::type b(b_);
  Rcpp::traits::input_parameter<vec>::type c(c_);
  rcpp_result_gen = Rcpp::wrap(vectors_3(a, b, c));
  return rcpp_result_gen;
  END_RCPP
}
SEXP hand_vectors_6(SEXP a_, SEXP b_, SEXP c_, SEXP d_, SEXP e_, SEXP f_) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<vec>::type a(a_);
  Rcpp::traits::input_parameter<vec>::type b(b_);
  Rcpp::traits::input_parameter<vec>::type c(c_);
  Rcpp::traits::input_parameter<vec>::type d(d_);
  Rcpp::traits::input_parameter<vec>::type e(e_);
  Rcpp::traits::input_parameter<vec>::type f(f_);
  rcpp_result_gen = Rcpp::wrap(vectors_6(a, b, c, d, e, f));
  return rcpp_result_gen;
  END_RCPP
}
SEXP hand_vectors_12(SEXP a_, SEXP b_, SEXP c_, SEXP d_, SEXP e_, SEXP f_,
                     SEXP g_, SEXP h_, SEXP i_, SEXP j_, SEXP k_, SEXP l_) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<vec>::type a(a_);
  Rcpp::traits::input_parameter<vec>::type b(b_);
  Rcpp::traits::input_parameter<vec>::type c(c_);
  Rcpp::traits::input_parameter<vec>::type d(d_);
  Rcpp::traits::input_parameter<vec>::type e(e_);
  Rcpp::traits::input_parameter<vec>::type f(f_);
  Rcpp::traits::input_parameter<vec>::type g(g_);
  Rcpp::traits::input_parameter<vec>::type h(h_);
  Rcpp::traits::input_parameter<vec>::type i(i_);
  Rcpp::traits::input_parameter<vec>::type j(j_);
  Rcpp::traits::input_parameter<vec>::type k(k_);
  Rcpp::traits::input_parameter<vec>::type l(l_);
  rcpp_result_gen = Rcpp::wrap(vectors_12(a, b, c, d, e, f, g, h, i, j, k, l));
  return rcpp_result_gen;
  END_RCPP
}
SEXP hand_scalars_12(SEXP a_, SEXP b_, SEXP c_, SEXP d_, SEXP e_, SEXP f_,
                     SEXP g_, SEXP h_, SEXP i_, SEXP j_, SEXP k_, SEXP l_) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  // For a plain double this object just keeps the SEXP; the conversion waits until the value is
  // passed on.
  Rcpp::traits::input_parameter<double>::type a(a_);
  Rcpp::traits::input_parameter<double>::type b(b_);
  Rcpp::traits::input_parameter<double>::type c(c_);
  Rcpp::traits::input_parameter<double>::type d(d_);
  Rcpp::traits::input_parameter<double>::type e(e_);
  Rcpp::traits::input_parameter<double>::type f(f_);
  Rcpp::traits::input_parameter<double>::type g(g_);
  Rcpp::traits::input_parameter<double>::type h(h_);
  Rcpp::traits::input_parameter<double>::type i(i_);
  Rcpp::traits::input_parameter<double>::type j(j_);
  Rcpp::traits::input_parameter<double>::type k(k_);
  Rcpp::traits::input_parameter<double>::type l(l_);
  // The twelve conversions happen here, as the arguments are formed; one whose length is not 1
  // throws before scalars_12 runs.
  rcpp_result_gen = Rcpp::wrap(scalars_12(a, b, c, d, e, f, g, h, i, j, k, l));
  return rcpp_result_gen;
  END_RCPP
}

SEXP hand_callback(SEXP f) { return hand_callback_of<callback>(f); }
SEXP hand_callback_apart(SEXP f) { return hand_callback_of<callback_apart>(f); }

// Casting through void (*)(void) avoids the compilers' -Wcast-function-type warning when the entry
// points become DL_FUNC.
typedef void (*any_function)(void);

static const R_CallMethodDef call_routine_table[] = {
    {"bench_three", (DL_FUNC)(any_function)&bench_three, 3},
    {"built_rcpp_exception", (DL_FUNC)(any_function)&built_rcpp_exception, 0},
    {"built_std_exception", (DL_FUNC)(any_function)&built_std_exception, 0},
    {"built_here_rcpp_exception",
     (DL_FUNC)(any_function)&built_here_rcpp_exception, 0},
    {"built_here_std_exception",
     (DL_FUNC)(any_function)&built_here_std_exception, 0},
    {"bench_rcpp_exception", (DL_FUNC)(any_function)&bench_rcpp_exception, 0},
    {"bench_std_exception", (DL_FUNC)(any_function)&bench_std_exception, 0},
    {"bench_callback", (DL_FUNC)(any_function)&bench_callback, 1},
    {"hand_callback", (DL_FUNC)(any_function)&hand_callback, 1},
    {"bench_callback_apart", (DL_FUNC)(any_function)&bench_callback_apart, 1},
    {"hand_callback_apart", (DL_FUNC)(any_function)&hand_callback_apart, 1},
    {"bench_vectors_1", (DL_FUNC)(any_function)&bench_vectors_1, 1},
    {"hand_vectors_1", (DL_FUNC)(any_function)&hand_vectors_1, 1},
    {"bench_vectors_3", (DL_FUNC)(any_function)&bench_vectors_3, 3},
    {"hand_vectors_3", (DL_FUNC)(any_function)&hand_vectors_3, 3},
    {"bench_vectors_6", (DL_FUNC)(any_function)&bench_vectors_6, 6},
    {"hand_vectors_6", (DL_FUNC)(any_function)&hand_vectors_6, 6},
    {"bench_vectors_12", (DL_FUNC)(any_function)&bench_vectors_12, 12},
    {"hand_vectors_12", (DL_FUNC)(any_function)&hand_vectors_12, 12},
    {"bench_scalars_12", (DL_FUNC)(any_function)&bench_scalars_12, 12},
    {"hand_scalars_12", (DL_FUNC)(any_function)&hand_scalars_12, 12},
    {NULL, NULL, 0}};

void R_init_benchBridged(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
