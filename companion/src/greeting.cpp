// The companion's own routine for the normal path: the same list as the
// package's greeting, so that the companion needs none of the package's
// routines and holds for a package that has removed its greeting.

#include "rcpp.h"

Rcpp::List companion_greeting() {
  return Rcpp::List::create(Rcpp::CharacterVector::create("foo", "bar"),
                            Rcpp::NumericVector::create(0.0, 1.0));
}
