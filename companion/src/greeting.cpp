// The companion's own routine for the normal path: the same list as the
// package's greeting, so that the companion needs none of the package's
// routines and holds for a package that has removed its greeting. It
// reaches the numbers through Rcpp's registered "dataptr", which some Rcpp
// releases' vectors go through and others (1.0.14) do not, so that the
// trigger that makes it fail finds it with every release.

#include "rcpp.h"

Rcpp::List companion_greeting() {
  Rcpp::NumericVector y(2);
  double* numbers = static_cast<double*>(dataptr(y));
  numbers[0] = 0.0;
  numbers[1] = 1.0;
  return Rcpp::List::create(Rcpp::CharacterVector::create("foo", "bar"), y);
}
