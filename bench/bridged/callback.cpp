// The callback routine in a unit of its own, as a package's routines are:
// the entry point that calls it (the bridge, or the hand-written one, as
// Rcpp's generated RcppExports.cpp is) cannot inline it, so an exception
// leaving it unwinds its frame apart from the entry point's.

#include "bridge.h"

void callback_apart(const Rcpp::Function& f) { f(); }
