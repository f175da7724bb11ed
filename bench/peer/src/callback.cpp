// The callback routine in a unit of its own, as a cpp11 package's routines
// are: the registration's generated cpp11.cpp calls it from another unit.

#include <cpp11/function.hpp>
#include <cpp11/sexp.hpp>

void peer_callback_routine(SEXP f) {
  cpp11::function fun(f);
  fun();
}
