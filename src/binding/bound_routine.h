#pragma once

#include <cstddef>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kinds.h"
#include "prepare.h"
#include "rcpp.h"

BINDING_HIDDEN_BEGIN
namespace binding {
namespace bridge {

// The indices 0, ..., N - 1 as a type, to expand a parameter pack by
// position: what std::index_sequence does from C++14, written out so that
// the header builds with any C++11 compiler, as Rcpp's do.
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
    static_assert(no_handle_by_mutable_reference<Params...>::value,
                  "guarded_call(): take an Rcpp handle or Rcpp::String "
                  "parameter by const& (const Rcpp::NumericVector& x, say): "
                  "through a reference that is not const the routine would "
                  "write into the caller's own vector; to change it, copy it "
                  "with Rcpp::clone()");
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

  // Whether everything the bound routine may hold destroys quietly: then
  // take_down_quietly() takes it all down, with nothing to record or drop.
  static constexpr bool quiet =
      destroys_quietly<result_type>::value &&
      all_quiet<typename std::decay<Params>::type...>::value;

  // Takes down what is left, last first; only where `quiet`, since it
  // catches nothing.
  void take_down_quietly() noexcept {
    if (result_built_) {
      result_built_ = false;
      reinterpret_cast<result_type*>(&result_)->~result_type();
    }
    take_down_quietly(all());
  }

  // Whether the next to take down destroys quietly (destroys_quietly).
  bool next_is_quiet() const noexcept {
    return result_built_ ? destroys_quietly<result_type>::value
                         : quiet_table(all())[built_ - 1];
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

  // Builds each parameter in order. The elements of a braced list are
  // evaluated left to right, which is how C++11 runs a statement for each
  // element of a pack in order (C++17's fold expressions do it directly).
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
  // (arg_as, not an overload of arg: C++11's lookup in a trailing return
  // type would take the one being declared in, without end.)
  template <std::size_t K>
  SEXP arg_as(std::true_type /* SEXP */) {
    return args_[K];
  }
  template <std::size_t K>
  param_type<K>&& arg_as(std::false_type) {
    return static_cast<param_type<K>&&>(value<K>());
  }
  template <std::size_t K>
  auto arg() -> decltype(this->arg_as<K>(std::is_same<param<K>, SEXP>())) {
    return arg_as<K>(std::is_same<param<K>, SEXP>());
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
  void take_down_quietly(indices<I...>) noexcept {
    int expand[] = {0, (take_down_if_built<count - 1 - I>(), 0)...};
    (void)expand;
  }
  template <std::size_t K>
  void take_down_if_built() noexcept {
    if (built_ > K) {
      built_ = K;
      destroy_one<K>(std::is_same<param<K>, SEXP>());
    }
  }

  template <std::size_t... I>
  static const bool* quiet_table(indices<I...>) {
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
}  // namespace binding
BINDING_HIDDEN_END
