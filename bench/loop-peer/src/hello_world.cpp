// The routine, as a cpp11 package's author writes it.
#include <cpp11/doubles.hpp>
#include <cpp11/list.hpp>
#include <cpp11/strings.hpp>

cpp11::writable::list hello_world() {
  cpp11::writable::strings x(2);
  SET_STRING_ELT(x, 0, Rf_mkChar("foo"));
  SET_STRING_ELT(x, 1, Rf_mkChar("bar"));
  cpp11::writable::doubles y(2);
  y[0] = 0.0;
  y[1] = 1.0;
  cpp11::writable::list z(2);
  SET_VECTOR_ELT(z, 0, x);
  SET_VECTOR_ELT(z, 1, y);
  return z;
}
