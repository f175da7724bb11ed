// The routines in a unit of their own, as a package's routines are: the
// entry point that calls them (the bridge, the hand-written one as Rcpp's
// generated RcppExports.cpp is, or the failure built by hand) cannot inline
// them, so an exception leaving one unwinds its frame apart from the entry
// point's.

#include <stdexcept>

#include "bridge.h"

void callback_apart(const Rcpp::Function& f) { f(); }

Rcpp::List rcpp_stop_apart() { Rcpp::stop("thrown by Rcpp::stop"); }

Rcpp::List runtime_error_apart() {
  throw std::runtime_error("thrown as std::runtime_error");
}
