#pragma once

#include "../binding/rcpp.h"

// Routines reachable from R, each through its bridge in binding/exports.cpp.
// They know nothing of registration, RNG state or error translation.

Rcpp::List rcpp_hello_world();
