#include "routines.h"

std::string shape_scalars(const std::string& s, bool flag, int n, double by) {
  // to_string prints six decimals: "a", 2 and 1.5 give "a:3.000000".
  return flag ? s + ":" + std::to_string(n * by) : s;
}
