/*
 * Doubles x into a new vector, or returns y itself when x is NULL.
 */
#include "routines.h"

SEXP shape_nullable(Rcpp::Nullable<Rcpp::NumericVector> x, SEXP y) {
  if (x.isNull()) return y;
  Rcpp::NumericVector twice = Rcpp::NumericVector(x.get()) * 2;
  return twice;
}
