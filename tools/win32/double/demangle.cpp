// Rcpp's "demangle" entry point takes and returns std::string, so its double
// is C++; the rest of the R.dll double is C. It demangles as Rcpp does.
#include <cxxabi.h>

#include <cstdlib>
#include <string>

#include "rdouble.h"

namespace {

std::string demangle(const std::string& name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name.c_str(), NULL, NULL, &status);
  if (readable == NULL) return name;
  std::string out(readable);
  std::free(readable);
  return out;
}

}  // namespace

extern "C" DL_FUNC rdouble_demangle_entry(void) {
  return reinterpret_cast<DL_FUNC>(&demangle);
}
