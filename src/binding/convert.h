#pragma once

#include <Rversion.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "rcpp.h"

namespace pelvarinKos {
namespace bridge {

// ---- kinds of parameters and results -------------------------------------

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

// ---- getting an argument ready ---------------------------------------------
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

// x, or a plain copy of it where its data may be looked at only once.
inline SEXP plain(SEXP x) {
  return ALTREP(x) && !looks_again(x) ? plain_copy(x) : x;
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

template <int RTYPE>
SEXP cast_and_plain(SEXP x, std::true_type /* numeric */) {
  return looked_at(plain(Rcpp::r_cast<RTYPE>(x)));
}
template <int RTYPE>
SEXP cast_and_plain(SEXP x, std::false_type) {
  // Rcpp takes a string vector as it is, and refuses anything else itself.
  if (RTYPE != STRSXP || TYPEOF(x) != STRSXP || !ALTREP(x)) return x;
  return looked_at(plain(x));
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
  return looked_at(plain(Rcpp::r_cast<REALSXP>(x)));
}

// What the conversion to T starts from: x, or x cast to T's R type, plain.
template <typename T>
SEXP prepared(SEXP x) {
  static_assert(convertible<T>::value, "");
  return prepared<T>(x, is_greedy_vector<T>());
}

// ---- a routine bound to its R arguments ------------------------------------

// Types whose copy preserves its object again: the Rcpp handles, and
// Rcpp::String, which keeps its CHARSXP in Rcpp's precious list.
template <typename T>
struct copy_preserves
    : std::integral_constant<bool, is_handle<T>::value ||
                                       std::is_same<T, Rcpp::String>::value> {};

// Types whose destructors neither call R nor throw: trivial ones, the Rcpp
// handles and Rcpp::String (which only leave Rcpp's precious list; an
// author's handle class is taken to destroy as its base does), std::string,
// and the standard containers of such.
template <typename T, typename E = typename container_element<T>::type>
struct destroys_quietly : destroys_quietly<E> {};
template <typename T>
struct destroys_quietly<T, void>
    : std::integral_constant<bool, std::is_trivially_destructible<T>::value ||
                                       copy_preserves<T>::value ||
                                       std::is_same<T, std::string>::value> {};

template <typename... Params>
struct no_handle_by_value : std::true_type {};
template <typename P, typename... Rest>
struct no_handle_by_value<P, Rest...>
    : std::integral_constant<
          bool, (std::is_reference<P>::value ||
                 !copy_preserves<typename std::decay<P>::type>::value) &&
                    no_handle_by_value<Rest...>::value> {};

template <std::size_t... I>
struct indices {};
template <std::size_t N, std::size_t... I>
struct make_indices : make_indices<N - 1, N - 1, I...> {};
template <std::size_t... I>
struct make_indices<0, I...> {
  typedef indices<I...> type;
};

// Uninitialised room for a T (what std::aligned_storage gave, which C++23
// deprecates).
template <typename T>
struct room {
  alignas(T) unsigned char bytes[sizeof(T)];
};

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

// A routine and the R arguments it is called with. The arguments are
// converted on the call, in order, each into room of its own (a SEXP
// parameter takes its argument as it is); a result that must be wrapped is
// kept in room too while Rcpp::wrap() runs. A count of what is built goes
// with the room, so that the object has no destructor (R may jump past it)
// and take_down_next() can take down what was made on any way out, a jump
// included.
//
// A routine's parameter that is a reference gets the converted value
// itself; one taken by value gets it moved. For an Rcpp handle that move is
// a copy that preserves its object again, which can fail as R's heap runs
// out, and then the copies made for parameters before it, held by a call
// that never started, are out of any cleanup's reach: so a handle taken by
// value does not compile, nor does an Rcpp::String, whose copy preserves too
// (Rcpp 1.0.7's String has no move constructor).
template <typename Result, typename... Params>
class bound_routine {
  static constexpr std::size_t count = sizeof...(Params);
  typedef typename make_indices<count>::type all;
  template <std::size_t K>
  using param_type =
      typename std::tuple_element<K, std::tuple<Params...>>::type;
  template <std::size_t K>
  using param = typename std::decay<param_type<K>>::type;
  typedef typename std::conditional<std::is_void<Result>::value, char,
                                    typename std::decay<Result>::type>::type
      result_type;

 public:
  template <typename... Args>
  bound_routine(Result (*routine)(Params...), const char* name, Args... args)
      : routine_(routine),
        name_(name),
        args_{args..., R_NilValue},
        built_(0),
        converting_(0),
        result_built_(false) {
    static_assert(
        sizeof...(Args) == count,
        "guarded_call(): one R argument per parameter of the routine");
    static_assert(no_handle_by_value<Params...>::value,
                  "guarded_call(): take an Rcpp handle or Rcpp::String "
                  "parameter by const& (const Rcpp::NumericVector& x, say): "
                  "the copy made for one taken by value can fail as R's heap "
                  "runs out, and strand the copies made before it");
  }

  // Converts the arguments in order, calls the routine and puts what it
  // returns, as a SEXP, into the protect stack's slot, which R resets
  // itself should it jump past us.
  SEXP operator()(PROTECT_INDEX slot) {
    build(all());
    converting_ = 0;
    return invoke(slot, all(), result_kind<Result>());
  }

  // The argument being converted (from 1), or 0.
  int converting() const noexcept { return converting_; }
  // The name of the bridge that made the call, or "".
  const char* name() const noexcept { return name_; }

  // Whether anything is left to take down.
  bool has_left() const noexcept { return result_built_ || built_ > 0; }

  // Whether the next to take down destroys quietly (destroys_quietly).
  bool next_is_quiet() const noexcept {
    return result_built_ ? destroys_quietly<result_type>::value
                         : quiet(all())[built_ - 1];
  }

  // Takes down the next of what is left: the kept result, then the converted
  // arguments, last first. It counts as taken down even when its destructor
  // throws, or R jumps out of it.
  void take_down_next() {
    if (result_built_) {
      release_result();
      return;
    }
    std::size_t k = --built_;
    destroyers(all())[k](*this);
  }

 private:
  template <std::size_t K>
  param<K>& value() {
    return *reinterpret_cast<param<K>*>(&std::get<K>(storage_));
  }

  template <std::size_t... I>
  void build(indices<I...>) {
    int expand[] = {0, (build_one<I>(std::is_same<param<I>, SEXP>()), 0)...};
    (void)expand;
  }
  template <std::size_t K>
  void build_one(std::true_type /* SEXP */) {
    built_ = K + 1;
  }
  template <std::size_t K>
  void build_one(std::false_type) {
    converting_ = K + 1;
    make<param<K>>(&std::get<K>(storage_), args_[K], is_handle<param<K>>());
    built_ = K + 1;
  }
  template <typename T>
  static void make(room<T>* where, SEXP x, std::true_type /* handle */) {
    new (where) T(prepared<T>(x));
  }
  template <typename T>
  static void make(room<T>* where, SEXP x, std::false_type) {
    new (where) T(Rcpp::as<T>(prepared<T>(x)));
  }

  // A parameter's argument: the SEXP itself, the converted value for a
  // reference, or the value moved for a parameter taken by value.
  template <std::size_t K>
  SEXP arg(std::true_type /* SEXP */) {
    return args_[K];
  }
  template <std::size_t K>
  param_type<K>&& arg(std::false_type) {
    return static_cast<param_type<K>&&>(value<K>());
  }
  template <std::size_t K>
  auto arg() -> decltype(this->arg<K>(std::is_same<param<K>, SEXP>())) {
    return arg<K>(std::is_same<param<K>, SEXP>());
  }

  template <std::size_t... I>
  SEXP invoke(PROTECT_INDEX, indices<I...>, no_result) {
    routine_(arg<I>()...);
    return R_NilValue;
  }
  template <std::size_t... I>
  SEXP invoke(PROTECT_INDEX slot, indices<I...>, handle_result) {
    // One full expression: the slot takes the result before the routine's
    // handle lets it go.
    SEXP result;
    R_Reprotect(result = routine_(arg<I>()...), slot);
    return result;
  }
  template <std::size_t... I>
  SEXP invoke(PROTECT_INDEX slot, indices<I...>, wrapped_result) {
    new (&result_) result_type(routine_(arg<I>()...));
    result_built_ = true;
    SEXP result = Rcpp::wrap(*reinterpret_cast<result_type*>(&result_));
    R_Reprotect(result, slot);
    release_result();
    return result;
  }

  // May throw, if the result's destructor does; the result counts as taken
  // down all the same.
  void release_result() {
    if (result_built_) {
      result_built_ = false;
      reinterpret_cast<result_type*>(&result_)->~result_type();
    }
  }

  typedef void (*destroyer)(bound_routine&);
  template <std::size_t K>
  static void destroy(bound_routine& b) {
    b.destroy_one<K>(std::is_same<param<K>, SEXP>());
  }
  template <std::size_t... I>
  static const destroyer* destroyers(indices<I...>) {
    static const destroyer table[] = {&destroy<I>..., nullptr};
    return table;
  }
  template <std::size_t... I>
  static const bool* quiet(indices<I...>) {
    static const bool table[] = {destroys_quietly<param<I>>::value..., true};
    return table;
  }
  template <std::size_t K>
  void destroy_one(std::true_type /* SEXP */) {}
  template <std::size_t K>
  void destroy_one(std::false_type) {
    value<K>().~param<K>();
  }

  Result (*routine_)(Params...);
  const char* name_;
  SEXP args_[count + 1];
  std::size_t built_;
  int converting_;
  bool result_built_;
  std::tuple<room<typename std::decay<Params>::type>...> storage_;
  room<result_type> result_;
};

}  // namespace bridge
}  // namespace pelvarinKos
