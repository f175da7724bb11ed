/*
 * Reduces a data frame and two date vectors to three doubles.
 */
#include "routines.h"

Rcpp::NumericVector shape_derived(const Rcpp::DataFrame& df,
                                  const Rcpp::newDateVector& days,
                                  const Rcpp::DateVector& more) {
  // Dates add up as days since the epoch; one NA makes the total NA.
  double total = Rcpp::sum(days);
  return Rcpp::NumericVector::create(df.nrows(), total, more.size());
}
