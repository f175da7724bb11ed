/*
 * Returns a list of two vectors, which their Rcpp handles keep alive while it is built.
 */
#include "routines.h"

Rcpp::List rcpp_hello_world() {
  Rcpp::CharacterVector x(2);
  SET_STRING_ELT(x, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(x, 1, Rf_mkChar("bar"));

  Rcpp::NumericVector y(2);
  y[0] = 0.0;
  y[1] = 1.0;

  Rcpp::List z(2);
  SET_VECTOR_ELT(z, 0, x);
  SET_VECTOR_ELT(z, 1, y);
  return z;
}
