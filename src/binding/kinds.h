#pragma once

#include <deque>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "rcpp.h"

// What kind of thing each parameter and result of a routine is: the bridge
// decides at compile time how to convert it, whether it can be taken at all
// (a static_assert says what to write instead), how its copies and its
// destructor behave, and how a result becomes the SEXP R gets.

BINDING_HIDDEN_BEGIN
namespace binding {
namespace bridge {

// An Rcpp handle: a class that keeps its object in Rcpp's precious list and
// gives it back as a SEXP without calling R. Rcpp::as<T>() makes one as
// T(x) and returns a copy; the bridge makes it as T(x) and keeps it.
template <typename U>
std::true_type preserve_storage_test(const Rcpp::PreserveStorage<U>*);
std::false_type preserve_storage_test(...);
template <typename T>
struct is_handle : decltype(preserve_storage_test(static_cast<T*>(nullptr))) {};

// The R type of an Rcpp vector or matrix, or of a class derived from one
// (Rcpp::DataFrame, an author's own subclass), or 0.
template <int RTYPE, template <class> class Storage>
std::integral_constant<int, RTYPE> vector_rtype_test(
    const Rcpp::Vector<RTYPE, Storage>*);
std::integral_constant<int, 0> vector_rtype_test(...);
template <typename T>
struct vector_rtype : decltype(vector_rtype_test(static_cast<T*>(nullptr))) {};

// Rcpp's vectors that copy a double vector's elements into a std::vector of
// their own (the default Rcpp::DateVector and Rcpp::DatetimeVector).
template <typename E, typename Class>
std::true_type greedy_vector_test(const Rcpp::GreedyVector<E, Class>*);
std::false_type greedy_vector_test(...);
template <typename T>
struct is_greedy_vector
    : decltype(greedy_vector_test(static_cast<T*>(nullptr))) {};

// A standard container that Rcpp::as<>() fills, and its elements.
template <typename T>
struct container_element {
  typedef void type;
};
template <typename E, typename A>
struct container_element<std::vector<E, A>> {
  typedef E type;
};
template <typename E, typename A>
struct container_element<std::deque<E, A>> {
  typedef E type;
};
template <typename E, typename A>
struct container_element<std::list<E, A>> {
  typedef E type;
};

// The R type that Rcpp::as<>() casts to for a standard container it fills,
// or 0.
template <typename T, typename E = typename container_element<T>::type>
struct container_rtype
    : std::integral_constant<int, Rcpp::traits::r_sexptype_traits<E>::rtype> {};
template <typename T>
struct container_rtype<T, void> : std::integral_constant<int, 0> {};

// Elements that Rcpp copies out of one vector that the bridge has already
// cast and materialised: numbers and strings. For any other element (an Rcpp
// handle, a container, an Rcpp::String) Rcpp makes the container first and
// then converts element by element, calling R as it goes; a jump there
// leaves the container and the elements made so far for good.
template <typename E>
struct is_flat_element
    : std::integral_constant<
          bool,
          std::is_same<typename Rcpp::traits::r_type_traits<E>::r_category,
                       Rcpp::traits::r_type_primitive_tag>::value ||
              std::is_same<typename Rcpp::traits::r_type_traits<E>::r_category,
                           Rcpp::traits::r_type_string_tag>::value> {};
template <typename T, typename E = typename container_element<T>::type>
struct is_nested_container
    : std::integral_constant<bool, !is_flat_element<E>::value> {};
template <typename T>
struct is_nested_container<T, void> : std::false_type {};

template <typename T>
struct is_list_of : std::false_type {};
template <typename T>
struct is_list_of<Rcpp::ListOf<T>> : std::true_type {};

// The parameter types the bridge refuses, for what it cannot convert
// without leaving something behind when R jumps.
template <typename T>
struct convertible {
  static_assert(!is_nested_container<T>::value,
                "guarded_call(): a standard container of Rcpp handles, of "
                "Rcpp::String or of containers cannot be converted soundly; "
                "take const Rcpp::List& and convert each element in the "
                "routine's body");
  static_assert(!is_list_of<T>::value,
                "guarded_call(): Rcpp::ListOf<T> holds its list while R "
                "converts each element; take const Rcpp::List& and convert "
                "each element in the routine's body");
  static constexpr bool value = true;
};

constexpr bool is_numeric_rtype(int rtype) {
  return rtype == INTSXP || rtype == REALSXP || rtype == LGLSXP ||
         rtype == CPLXSXP || rtype == RAWSXP;
}

// Types whose copy preserves its object again: the Rcpp handles, and
// Rcpp::String, which keeps its CHARSXP in Rcpp's precious list.
template <typename T>
struct copy_preserves
    : std::integral_constant<bool, is_handle<T>::value ||
                                       std::is_same<T, Rcpp::String>::value> {};

// Rcpp's own handle classes, whose destructors only leave Rcpp's precious
// list: its vectors and matrices, the classes made from one storage policy
// (RObject_Impl, Environment_Impl, DataFrame_Impl, ...) and its date
// vectors. A class an author derives from one is not among them: its own
// destructor may call R.
template <typename T>
struct rcpp_own_handle : std::false_type {};
template <template <template <class> class> class Impl,
          template <class> class Storage>
struct rcpp_own_handle<Impl<Storage>> : is_handle<Impl<Storage>> {};
template <int RTYPE, template <class> class Storage>
struct rcpp_own_handle<Rcpp::Vector<RTYPE, Storage>> : std::true_type {};
template <int RTYPE, template <class> class Storage>
struct rcpp_own_handle<Rcpp::Matrix<RTYPE, Storage>> : std::true_type {};
template <>
struct rcpp_own_handle<Rcpp::newDateVector> : std::true_type {};
template <>
struct rcpp_own_handle<Rcpp::newDatetimeVector> : std::true_type {};

// Types whose destructors neither call R nor throw: trivial ones, Rcpp's own
// handles and Rcpp::String (which only leave Rcpp's precious list),
// std::string, and the standard containers of such. Anything else, an
// author's handle class among it, is taken down as code that may call R.
template <typename T, typename E = typename container_element<T>::type>
struct destroys_quietly : destroys_quietly<E> {};
template <typename T>
struct destroys_quietly<T, void>
    : std::integral_constant<bool, std::is_trivially_destructible<T>::value ||
                                       rcpp_own_handle<T>::value ||
                                       std::is_same<T, Rcpp::String>::value ||
                                       std::is_same<T, std::string>::value> {};

template <typename... T>
struct all_quiet : std::true_type {};
template <typename T, typename... Rest>
struct all_quiet<T, Rest...>
    : std::integral_constant<bool, destroys_quietly<T>::value &&
                                       all_quiet<Rest...>::value> {};

template <typename... Params>
struct no_handle_by_value : std::true_type {};
template <typename P, typename... Rest>
struct no_handle_by_value<P, Rest...>
    : std::integral_constant<
          bool, (std::is_reference<P>::value ||
                 !copy_preserves<typename std::decay<P>::type>::value) &&
                    no_handle_by_value<Rest...>::value> {};

// A handle taken by a reference that is not const would let the routine
// write into the caller's own vector.
template <typename... Params>
struct no_handle_by_mutable_reference : std::true_type {};
template <typename P, typename... Rest>
struct no_handle_by_mutable_reference<P, Rest...>
    : std::integral_constant<
          bool,
          !(std::is_lvalue_reference<P>::value &&
            !std::is_const<typename std::remove_reference<P>::type>::value &&
            copy_preserves<typename std::decay<P>::type>::value) &&
              no_handle_by_mutable_reference<Rest...>::value> {};

// How a routine's result becomes the SEXP it returns.
struct no_result {};       // void: R's NULL
struct handle_result {};   // a SEXP or a handle: as it is
struct wrapped_result {};  // anything else: Rcpp::wrap()
template <typename Result>
using result_kind = typename std::conditional<
    std::is_void<Result>::value, no_result,
    typename std::conditional<
        std::is_same<Result, SEXP>::value ||
            is_handle<typename std::decay<Result>::type>::value,
        handle_result, wrapped_result>::type>::type;

}  // namespace bridge
}  // namespace binding
BINDING_HIDDEN_END
