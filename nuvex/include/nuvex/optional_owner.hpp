// OptionalOwner<T>: one owning object or none, for the owners whose release
// may panic (release_may_panic: a destructor that is not noexcept, as those
// of UniqueHandle, Share, CudaSlice and SyncOnDrop). std::optional,
// std::vector and the other standard holders destroy their elements inside
// noexcept functions (reset, clear, their destructors), where such a panic
// ends the host's process instead of reaching the plug-in's guard; here
// reset, assignment and destruction let it go on to the caller. The holder
// is empty before the release runs, so a release runs once, panic or not.
//
// HeldSafely<T>, the compile-time check: false when T is such a standard
// holder of an owner whose release may panic, or holds one through a pair,
// tuple, variant, array, result or OptionalOwner. The layer's result type
// requires it of every value (StatusError::Result), and the types that hold
// owners state it of their fields.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <expected>
#include <forward_list>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace nuvex {

template <class T>
inline constexpr bool release_may_panic = !std::is_nothrow_destructible_v<T>;

template <class T>
class OptionalOwner;

namespace detail {

// True for a type that ends the process when an owner inside it panics on
// release. Standard holders not listed (std::function and the like) hold
// no owner in this layer.
template <class T>
struct EndsProcessOnReleasePanic : std::false_type {};

template <class T>
inline constexpr bool ends_process = EndsProcessOnReleasePanic<std::remove_cv_t<T>>::value;

// A holder that destroys these elements in a noexcept function.
template <class... Elements>
inline constexpr bool destroys_in_noexcept =
    ((release_may_panic<Elements> || ends_process<Elements>) || ...);

// A holder that lets its elements' panics through, but may hold a holder
// that does not.
template <class... Elements>
inline constexpr bool passes_on = (ends_process<Elements> || ...);

template <class T>
struct EndsProcessOnReleasePanic<std::optional<T>> : std::bool_constant<destroys_in_noexcept<T>> {};
template <class T, class D>
struct EndsProcessOnReleasePanic<std::unique_ptr<T, D>>
    : std::bool_constant<destroys_in_noexcept<std::remove_extent_t<T>>> {};
template <class T>
struct EndsProcessOnReleasePanic<std::shared_ptr<T>>
    : std::bool_constant<destroys_in_noexcept<std::remove_extent_t<T>>> {};
template <class T, class A>
struct EndsProcessOnReleasePanic<std::vector<T, A>> : std::bool_constant<destroys_in_noexcept<T>> {};
template <class T, class A>
struct EndsProcessOnReleasePanic<std::deque<T, A>> : std::bool_constant<destroys_in_noexcept<T>> {};
template <class T, class A>
struct EndsProcessOnReleasePanic<std::list<T, A>> : std::bool_constant<destroys_in_noexcept<T>> {};
template <class T, class A>
struct EndsProcessOnReleasePanic<std::forward_list<T, A>>
    : std::bool_constant<destroys_in_noexcept<T>> {};
template <class K, class C, class A>
struct EndsProcessOnReleasePanic<std::set<K, C, A>> : std::bool_constant<destroys_in_noexcept<K>> {};
template <class K, class C, class A>
struct EndsProcessOnReleasePanic<std::multiset<K, C, A>>
    : std::bool_constant<destroys_in_noexcept<K>> {};
template <class K, class H, class E, class A>
struct EndsProcessOnReleasePanic<std::unordered_set<K, H, E, A>>
    : std::bool_constant<destroys_in_noexcept<K>> {};
template <class K, class H, class E, class A>
struct EndsProcessOnReleasePanic<std::unordered_multiset<K, H, E, A>>
    : std::bool_constant<destroys_in_noexcept<K>> {};
template <class K, class V, class C, class A>
struct EndsProcessOnReleasePanic<std::map<K, V, C, A>>
    : std::bool_constant<destroys_in_noexcept<K, V>> {};
template <class K, class V, class C, class A>
struct EndsProcessOnReleasePanic<std::multimap<K, V, C, A>>
    : std::bool_constant<destroys_in_noexcept<K, V>> {};
template <class K, class V, class H, class E, class A>
struct EndsProcessOnReleasePanic<std::unordered_map<K, V, H, E, A>>
    : std::bool_constant<destroys_in_noexcept<K, V>> {};
template <class K, class V, class H, class E, class A>
struct EndsProcessOnReleasePanic<std::unordered_multimap<K, V, H, E, A>>
    : std::bool_constant<destroys_in_noexcept<K, V>> {};

template <class A, class B>
struct EndsProcessOnReleasePanic<std::pair<A, B>> : std::bool_constant<passes_on<A, B>> {};
template <class... Ts>
struct EndsProcessOnReleasePanic<std::tuple<Ts...>> : std::bool_constant<passes_on<Ts...>> {};
template <class... Ts>
struct EndsProcessOnReleasePanic<std::variant<Ts...>> : std::bool_constant<passes_on<Ts...>> {};
template <class T, std::size_t N>
struct EndsProcessOnReleasePanic<std::array<T, N>> : std::bool_constant<passes_on<T>> {};
template <class T, class E>
struct EndsProcessOnReleasePanic<std::expected<T, E>> : std::bool_constant<passes_on<T, E>> {};
template <class T>
struct EndsProcessOnReleasePanic<OptionalOwner<T>> : std::bool_constant<passes_on<T>> {};

}  // namespace detail

template <class T>
concept HeldSafely = !detail::ends_process<T>;

template <class T>
class OptionalOwner {
  static_assert(std::is_object_v<T> && !std::is_array_v<T>);
  static_assert(HeldSafely<T>, "a standard holder inside would still end the process");

 public:
  OptionalOwner() noexcept {}
  OptionalOwner(std::nullopt_t) noexcept {}
  OptionalOwner(T value) noexcept(std::is_nothrow_move_constructible_v<T>) {
    construct(std::move(value));
  }
  template <class... Args>
  explicit OptionalOwner(std::in_place_t, Args&&... args) {
    construct(std::forward<Args>(args)...);
  }

  OptionalOwner(const OptionalOwner&) = delete;
  OptionalOwner& operator=(const OptionalOwner&) = delete;
  // Like std::optional, the source keeps its moved-from object, which an
  // owner releases as nothing.
  OptionalOwner(OptionalOwner&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (other.engaged_) construct(std::move(other.value_));
  }
  OptionalOwner& operator=(OptionalOwner&& other) noexcept(false) {
    if (this != &other) {
      reset();
      if (other.engaged_) construct(std::move(other.value_));
    }
    return *this;
  }
  OptionalOwner& operator=(std::nullopt_t) noexcept(!release_may_panic<T>) {
    reset();
    return *this;
  }
  ~OptionalOwner() noexcept(!release_may_panic<T>) { reset(); }

  // Releases the held object, if any, before making the new one.
  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    construct(std::forward<Args>(args)...);
    return value_;
  }
  // Releases the held object now; a panic of its release goes on.
  void reset() noexcept(!release_may_panic<T>) {
    if (!engaged_) return;
    engaged_ = false;
    value_.~T();
  }

  bool has_value() const noexcept { return engaged_; }
  explicit operator bool() const noexcept { return engaged_; }
  T& operator*() noexcept { return value_; }
  const T& operator*() const noexcept { return value_; }
  T* operator->() noexcept { return &value_; }
  const T* operator->() const noexcept { return &value_; }

 private:
  template <class... Args>
  void construct(Args&&... args) {
    ::new (static_cast<void*>(&value_)) T(std::forward<Args>(args)...);
    engaged_ = true;
  }

  union {
    T value_;
  };
  bool engaged_ = false;
};

}  // namespace nuvex
