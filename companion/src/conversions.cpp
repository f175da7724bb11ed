// Test-only routines for what the bridge owns around a routine: parameters
// that R could leave half-made, parameters and results whose destructors call
// R or throw, and bridges that are not plain functions. Each runs through the
// package's own guarded_call. None of this is part of the package.

#include <cstring>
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

// Calls f() through Rcpp when it is destroyed, as an author's destructor
// would: an R error there reaches it as Rcpp::LongjumpException, and Rcpp
// keeps the jump's token preserved until someone resumes it or lets it go.
// Only the last copy calls it.
class calls_through_rcpp {
 public:
  explicit calls_through_rcpp(SEXP f) : f_(f), armed_(true) {}
  calls_through_rcpp(const calls_through_rcpp& other)
      : f_(other.f_), armed_(other.armed_) {
    other.armed_ = false;
  }
  ~calls_through_rcpp() noexcept(false) {
    if (!armed_) return;
    Rcpp::Function f(f_);
    f();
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

// An author's handle class whose destructor calls R: closing_scores_closer()
// of the global environment.
class closing_scores : public Rcpp::NumericVector {
 public:
  closing_scores(SEXP x) : Rcpp::NumericVector(x) {}
  ~closing_scores() {
    SEXP call = Rf_protect(Rf_lang1(Rf_install("closing_scores_closer")));
    Rf_eval(call, R_GlobalEnv);
    Rf_unprotect(1);
  }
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

// Fails as `how` says, while x waits to be released and the closer, taken
// last and so destroyed first, calls R from its destructor: "r_error" raises
// an R error straight out of the body, "rcpp_stop" throws Rcpp::stop(),
// "large" a std::runtime_error whose message is a mebibyte, "classed" stops
// with a condition of class first_failure through Rcpp (which R has handed
// to the caller's handler by the time the destructor runs), and anything
// else returns x.
template <typename Closer>
SEXP fail_then_close(const Rcpp::NumericVector& x, SEXP how, const Closer&) {
  const char* h = CHAR(STRING_ELT(how, 0));
  if (std::strcmp(h, "r_error") == 0) Rf_error("the real error");
  if (std::strcmp(h, "rcpp_stop") == 0) Rcpp::stop("the real error");
  if (std::strcmp(h, "large") == 0)
    throw std::runtime_error(std::string(1 << 20, 'x'));
  if (std::strcmp(h, "classed") == 0) {
    Rcpp::List condition = Rcpp::List::create(
        Rcpp::_["message"] = "the real error", Rcpp::_["call"] = R_NilValue);
    condition.attr("class") =
        Rcpp::CharacterVector::create("first_failure", "error", "condition");
    Rcpp::Function stop("stop");
    stop(condition);
  }
  return x;
}
SEXP fail_then_close_raw(const Rcpp::NumericVector& x, SEXP how,
                         const faults::calls_on_release& closer) {
  return fail_then_close(x, how, closer);
}
SEXP fail_then_close_rcpp(const Rcpp::NumericVector& x, SEXP how,
                          const faults::calls_through_rcpp& closer) {
  return fail_then_close(x, how, closer);
}

SEXP fail_with_closing_scores(const faults::closing_scores& x, SEXP how) {
  return fail_then_close(x, how, x);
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

// One parameter of each scalar kind the bridge takes.
Rcpp::List scalars(const Rcpp::String& s, const std::string& t, double d,
                   int i, bool b, float f, long l, unsigned u) {
  return Rcpp::List::create(s, t, d, i, b, f, static_cast<double>(l), u);
}

template <typename... Args>
SEXP forward_call(Args... args) {
  return binding::guarded_call(two, args...);
}

}  // namespace

extern "C" {

SEXP faults_close_after(SEXP closer, SEXP f) {
  return binding::guarded_call(close_after, closer, f);
}
SEXP faults_param_throws(SEXP p) {
  return binding::guarded_call(param_throws, p);
}
SEXP faults_result_throws() { return binding::guarded_call(result_throws); }
SEXP faults_fail_then_close(SEXP x, SEXP how, SEXP closer) {
  return binding::guarded_call(fail_then_close_raw, x, how, closer);
}
SEXP faults_fail_then_close_rcpp(SEXP x, SEXP how, SEXP closer) {
  return binding::guarded_call(fail_then_close_rcpp, x, how, closer);
}
SEXP faults_sum_derived(SEXP x) {
  return binding::guarded_call(sum_derived, x);
}
SEXP faults_sum_new_dates(SEXP x) {
  return binding::guarded_call(sum_new_dates, x);
}
SEXP faults_count_old_dates(SEXP x) {
  return binding::guarded_call(count_old_dates, x);
}
SEXP faults_sum_std_vector(SEXP x) {
  return binding::guarded_call(sum_std_vector, x);
}
SEXP faults_count_strings(SEXP x) {
  return binding::guarded_call(count_strings, x);
}
SEXP faults_lambda_bridge(SEXP x, SEXP y) {
  return [&] { return binding::guarded_call(two, x, y); }();
}
SEXP faults_template_bridge(SEXP x, SEXP y) { return forward_call(x, y); }
SEXP faults_fail_closing_scores(SEXP x, SEXP how) {
  return binding::guarded_call(fail_with_closing_scores, x, how);
}
SEXP faults_scalars(SEXP s, SEXP t, SEXP d, SEXP i, SEXP b, SEXP f, SEXP l,
                    SEXP u) {
  return binding::guarded_call(scalars, s, t, d, i, b, f, l, u);
}

}  // extern "C"
