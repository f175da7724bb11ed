/*
 * Accepts one R object, leaves it untouched and returns nothing.
 */
#include "routines.h"

// The cast avoids an unused-parameter warning.
void shape_nothing(SEXP x) { (void)x; }
