#include "routines.h"

// Returns nothing, and draws a number it does not use: a routine that
// draws, inside the RNG scope the bridge gives every call.
void shape_nothing(SEXP x) {
  (void)x;
  (void)R::unif_rand();
}
