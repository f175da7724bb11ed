/*
 * Summarises four R objects in an unnamed list.
 */
#include "routines.h"

Rcpp::List shape_handles(const Rcpp::NumericVector& x,
                         const Rcpp::CharacterVector& labels,
                         const Rcpp::List& parts,
                         const Rcpp::IntegerMatrix& m) {
  double total = Rcpp::sum(x);
  // Uncast, a 64-bit R_xlen_t length would reach R as a double, not an integer.
  return Rcpp::List::create(total, static_cast<int>(labels.size()),
                            static_cast<int>(parts.size()), m.nrow());
}
