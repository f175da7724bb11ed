// Test-only routines for what the bridge owns around a routine: parameters
// that R could leave half-made, parameters and results whose destructors call
// R or throw, and bridges that are not plain functions. Each runs through the
// package's own guarded_call. None of this is part of the package.

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge.h"

namespace faults {

// Calls f() with the bare R API when it is destroyed: a destructor that calls
// R, which may make a guarded call of its own. Only the last copy calls it.
class calls_on_release {
 public:
  explicit calls_on_release(SEXP f) : f_(f), armed_(true) {}
  calls_on_release(const calls_on_release& other)
      : f_(other.f_), armed_(other.armed_) {
    other.armed_ = false;
  }
  ~calls_on_release() {
    if (!armed_) return;
    SEXP call = Rf_protect(Rf_lang1(f_));
    Rf_eval(call, R_GlobalEnv);
    Rf_unprotect(1);
  }

 private:
  SEXP f_;
  mutable bool armed_;
};

// Throws from its destructor; only the last copy does.
class throws_on_release {
 public:
  explicit throws_on_release(SEXP) : armed_(true) {}
  throws_on_release(const throws_on_release& other) : armed_(other.armed_) {
    other.armed_ = false;
  }
  ~throws_on_release() noexcept(false) {
    if (armed_) throw std::runtime_error("thrown by a destructor");
  }
  operator SEXP() const { return Rf_mkString("made"); }

 private:
  mutable bool armed_;
};

// An author's own handle class, derived from an Rcpp vector.
class scores : public Rcpp::NumericVector {
 public:
  scores(SEXP x) : Rcpp::NumericVector(x) {}
};

}  // namespace faults

namespace {

// Calls f() with the bare R API, so that R may jump straight out of the
// routine, while `closer` waits to be destroyed.
SEXP close_after(const faults::calls_on_release& closer, SEXP f) {
  (void)closer;
  SEXP call = Rf_protect(Rf_lang1(f));
  SEXP value = Rf_eval(call, R_GlobalEnv);
  Rf_unprotect(1);
  return value;
}

SEXP param_throws(const faults::throws_on_release& p) {
  (void)p;
  return Rf_mkString("returned");
}
faults::throws_on_release result_throws() {
  return faults::throws_on_release(R_NilValue);
}

double sum_derived(const faults::scores& x) {
  return std::accumulate(x.begin(), x.end(), 0.0);
}
double sum_new_dates(const Rcpp::newDateVector& x) {
  return std::accumulate(x.begin(), x.end(), 0.0);
}
int count_old_dates(const Rcpp::oldDateVector& x) { return x.size(); }
double sum_std_vector(const std::vector<double>& x) {
  return std::accumulate(x.begin(), x.end(), 0.0);
}
int count_strings(const std::vector<std::string>& x) { return x.size(); }

Rcpp::List two(const Rcpp::NumericVector& x, const Rcpp::NumericVector& y) {
  return Rcpp::List::create(x, y);
}

template <typename... Args>
SEXP forward_call(Args... args) {
  return pelvarinKos::guarded_call(two, args...);
}

}  // namespace

extern "C" {

SEXP faults_close_after(SEXP closer, SEXP f) {
  return pelvarinKos::guarded_call(close_after, closer, f);
}
SEXP faults_param_throws(SEXP p) {
  return pelvarinKos::guarded_call(param_throws, p);
}
SEXP faults_result_throws() { return pelvarinKos::guarded_call(result_throws); }
SEXP faults_sum_derived(SEXP x) {
  return pelvarinKos::guarded_call(sum_derived, x);
}
SEXP faults_sum_new_dates(SEXP x) {
  return pelvarinKos::guarded_call(sum_new_dates, x);
}
SEXP faults_count_old_dates(SEXP x) {
  return pelvarinKos::guarded_call(count_old_dates, x);
}
SEXP faults_sum_std_vector(SEXP x) {
  return pelvarinKos::guarded_call(sum_std_vector, x);
}
SEXP faults_count_strings(SEXP x) {
  return pelvarinKos::guarded_call(count_strings, x);
}
SEXP faults_lambda_bridge(SEXP x, SEXP y) {
  return [&] { return pelvarinKos::guarded_call(two, x, y); }();
}
SEXP faults_template_bridge(SEXP x, SEXP y) { return forward_call(x, y); }

}  // extern "C"
