// The benchmark's three-argument work through the package's own bridge,
// built with the package's flags and headers, as a routine of the package
// would be: x * by as a new double vector, for a non-empty label.

#include <R_ext/Rdynload.h>

#include <string>

#include "bridge.h"

namespace {

Rcpp::NumericVector three(const Rcpp::NumericVector& x, double by,
                          const std::string& label) {
  if (label.empty()) Rcpp::stop("`label` must not be empty");
  R_xlen_t n = x.size();
  Rcpp::NumericVector out(Rcpp::no_init(n));
  // Through the data pointers, as the floor and the peer do.
  const double* in = x.begin();
  double* o = out.begin();
  for (R_xlen_t i = 0; i < n; ++i) o[i] = in[i] * by;
  return out;
}

}  // namespace

extern "C" {

SEXP bench_three(SEXP x, SEXP by, SEXP label) {
  return pelvarinKos::guarded_call(three, x, by, label);
}

static const R_CallMethodDef call_routine_table[] = {
    {"bench_three", (DL_FUNC)&bench_three, 3}, {NULL, NULL, 0}};

void R_init_pelvarinKosBench(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
