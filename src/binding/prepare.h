#pragma once

#include <Rversion.h>

#include <cstddef>
#include <cstring>

#include "kinds.h"
#include "rcpp.h"

BINDING_HIDDEN_BEGIN
namespace binding {
namespace bridge {
//
// Converting an argument can make R allocate: a cast to another type, or a
// look at the data of an ALTREP vector (a compact 1:n, a deferred string),
// which materialises it. R leaves a failed allocation by a jump, which no
// destructor sees; so it must not come while the conversion holds
// something: a half-made handle (Rcpp preserves a vector before it looks at
// its data) or C++ memory (a std::vector is made before its elements are
// copied in). The bridge does the cast itself, beforehand, with the same
// casts that Rcpp::as<>() makes, and looks at the data once. R's own ALTREP
// classes (compact sequences, wrappers, deferred strings) materialise on
// that look and keep what they made; the ALTREP interface asks no such thing
// of a package's class, which may give its data once and fail on a later
// look, so a vector of any other class is handed on as a plain copy. Rcpp's
// own casts then find nothing left to do, and its looks cannot fail.

// A plain copy of x, an ALTREP vector, with x's attributes. A vector of
// numbers is looked at once, through its data pointer; a string vector is
// read element by element.
inline SEXP plain_copy(SEXP x) {
  R_xlen_t n = Rf_xlength(x);
  SEXP y = Rf_protect(Rf_allocVector(TYPEOF(x), n));
  void* to = NULL;
  std::size_t size = 0;
  switch (TYPEOF(x)) {
    case INTSXP:
      to = INTEGER(y), size = sizeof(int);
      break;
    case LGLSXP:
      to = LOGICAL(y), size = sizeof(int);
      break;
    case REALSXP:
      to = REAL(y), size = sizeof(double);
      break;
    case CPLXSXP:
      to = COMPLEX(y), size = sizeof(Rcomplex);
      break;
    case RAWSXP:
      to = RAW(y), size = sizeof(Rbyte);
      break;
    case STRSXP:
      for (R_xlen_t i = 0; i < n; ++i) SET_STRING_ELT(y, i, STRING_ELT(x, i));
      break;
  }
  if (n > 0 && to != NULL) std::memcpy(to, DATAPTR_RO(x), n * size);
  DUPLICATE_ATTRIB(y, x);
  Rf_unprotect(1);
  return y;
}

// What the bridge knows of an ALTREP vector's class: one of R's own whose
// data stay once made (a compact sequence, a deferred string, a memory map),
// one of R's wrappers, which hand on every look to the vector they wrap, or a
// package's, which may give its data once and fail on a later look.
enum class altrep_class { own, wrapper, foreign };

// The class of x, an ALTREP vector, from its name and package. R 4.6 gives
// both through its API; before, the only way the API leaves is attributes()
// of the class object, which R evaluates (and which may raise an R error).
inline altrep_class read_altrep_class(SEXP x) {
  static SEXP const base = Rf_install("base");
#if R_VERSION >= R_Version(4, 6, 0)
  SEXP name = R_altrep_class_name(x), package = R_altrep_class_package(x);
#else
  static SEXP const attributes_sym = Rf_install("attributes");
  SEXP expr = Rf_protect(Rf_lang2(attributes_sym, ALTREP_CLASS(x)));
  SEXP info = Rf_protect(Rf_eval(expr, R_BaseEnv));  // name, package, type
  bool known = TYPEOF(info) == VECSXP && Rf_xlength(info) >= 2;
  SEXP name = known ? VECTOR_ELT(info, 0) : R_NilValue;
  SEXP package = known ? VECTOR_ELT(info, 1) : R_NilValue;
  Rf_unprotect(2);  // symbols: never collected
#endif
  if (package != base || TYPEOF(name) != SYMSXP) return altrep_class::foreign;
  return std::strncmp(CHAR(PRINTNAME(name)), "wrap_", 5) == 0
             ? altrep_class::wrapper
             : altrep_class::own;
}

// The class of x, an ALTREP vector. R's own classes are made at start-up and
// kept for the session, so they are remembered by address; a package's
// class is read each time, since a package that is loaded again makes its
// class anew, and another class may later take the old one's address.
inline altrep_class class_of(SEXP x) {
  static struct {
    int count;
    SEXP classes[16];
    altrep_class kinds[16];
  } known = {0, {}, {}};
  SEXP cls = ALTREP_CLASS(x);
  for (int i = 0; i < known.count; ++i)
    if (known.classes[i] == cls) return known.kinds[i];
  altrep_class kind = read_altrep_class(x);
  if (kind != altrep_class::foreign && known.count < 16) {
    known.classes[known.count] = cls;
    known.kinds[known.count++] = kind;
  }
  return kind;
}

// TRUE where x's data may be looked at more than once: a plain vector, one of
// R's own ALTREP classes, or R's wrapper around such a vector (class(v) <- ,
// names(v) <- make one of a long vector); not a package's class, wrapped or
// not.
inline bool looks_again(SEXP x) {
  while (ALTREP(x)) {
    switch (class_of(x)) {
      case altrep_class::own:
        return true;
      case altrep_class::wrapper:
        x = R_altrep_data1(x);
        break;
      case altrep_class::foreign:
        return false;
    }
  }
  return true;
}

// x's data, looked at once through Rcpp's entry point, as Rcpp will look at
// it: a vector of R's own ALTREP classes materialises here, and whatever the
// look does, it does before Rcpp holds anything.
inline SEXP looked_at(SEXP x) {
  Rf_protect(x);
  (void)::dataptr(x);
  Rf_unprotect(1);
  return x;
}

// x as Rcpp may take it: a plain vector as it is, since looking at its data
// can do nothing; an ALTREP vector looked at once, so that it materialises,
// where its data may be looked at again, or else a plain copy made with one
// look.
inline SEXP ready(SEXP x) {
  if (!ALTREP(x)) return x;
  return looks_again(x) ? looked_at(x) : plain_copy(x);
}

template <int RTYPE>
SEXP cast_and_plain(SEXP x, std::true_type /* numeric */) {
  return ready(Rcpp::r_cast<RTYPE>(x));
}
template <int RTYPE>
SEXP cast_and_plain(SEXP x, std::false_type) {
  // Rcpp takes a string vector as it is, and refuses anything else itself.
  if (RTYPE != STRSXP || TYPEOF(x) != STRSXP) return x;
  return ready(x);
}

template <typename T>
SEXP prepared(SEXP x, std::false_type /* greedy */) {
  constexpr int rtype = vector_rtype<T>::value ? vector_rtype<T>::value
                                               : container_rtype<T>::value;
  return cast_and_plain<rtype>(
      x, std::integral_constant<bool, is_numeric_rtype(rtype)>());
}
// A GreedyVector reads REAL() of any numeric vector it accepts, an integer
// one included, which R refuses by a jump once the copy is made: hand it the
// double vector it reads.
template <typename T>
SEXP prepared(SEXP x, std::true_type) {
  if (!Rf_isNumeric(x) || Rf_isMatrix(x) || Rf_isLogical(x)) return x;
  return ready(Rcpp::r_cast<REALSXP>(x));
}

// Rcpp's String takes the first element of the vector it is given, without
// asking whether there is one: an empty vector is refused as Rcpp refuses it
// for the other scalars.
inline SEXP one_string(SEXP x) {
  if (Rf_length(x) == 0)
    throw Rcpp::not_compatible("Expecting a single value: [extent=0].");
  return x;
}

template <typename T>
struct nullable_value {
  typedef void type;
};
template <typename T>
struct nullable_value<Rcpp::Nullable<T>> {
  typedef T type;
};

template <typename T>
SEXP prepared(SEXP x);

// Rcpp's Nullable<T> keeps the SEXP it is given and converts it only when
// the routine asks for its T, where a value it cannot take would fail with
// no argument named. The bridge makes the same cast now, while the argument
// is being converted, and lets what it made go: the Nullable keeps the
// caller's own object, which R protects for the call.
template <typename T>
SEXP prepared_as(SEXP x, std::true_type /* a Nullable */) {
  if (!Rf_isNull(x)) (void)prepared<typename nullable_value<T>::type>(x);
  return x;
}
template <typename T>
SEXP prepared_as(SEXP x, std::false_type) {
  return std::is_same<T, Rcpp::String>::value
             ? one_string(x)
             : prepared<T>(x, is_greedy_vector<T>());
}

// What the conversion to T starts from: x, or x cast to T's R type, plain.
template <typename T>
SEXP prepared(SEXP x) {
  static_assert(convertible<T>::value, "");
  return prepared_as<T>(
      x, std::integral_constant<
             bool, !std::is_void<typename nullable_value<T>::type>::value>());
}

}  // namespace bridge
}  // namespace binding
BINDING_HIDDEN_END
