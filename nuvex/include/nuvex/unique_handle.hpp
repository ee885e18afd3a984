// UniqueHandle<Traits>: sole ownership of one library handle, moved, never
// copied, released once when its owner drops it or is assigned another.
// Traits name the handle and how it goes:
//
//   using Handle = ...;                  // a plain value (pointer, address)
//   static constexpr Handle null = ...;  // what "no handle" looks like
//   static void release(Handle);         // through the wrappers that return results
//
// A handle whose release needs the object it was made in (an event its
// context, a cuBLAS handle its stream) names that too:
//
//   using Owner = ...;                   // held beside the handle, moved with it
//   static void release(Owner&, Handle);
//
// The owner is given up right after the handle is released. A release runs
// as release steps (run_release_steps): it may panic, except while another
// panic unwinds.
#pragma once

#include <type_traits>
#include <utility>

#include "nuvex/optional_owner.hpp"
#include "nuvex/release_steps.hpp"

namespace nuvex {

namespace detail {

struct NoOwner {};

template <class Traits>
struct OwnerOf {
  using type = NoOwner;
};
template <class Traits>
  requires requires { typename Traits::Owner; }
struct OwnerOf<Traits> {
  using type = typename Traits::Owner;
};

}  // namespace detail

template <class Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;
  using Owner = typename detail::OwnerOf<Traits>::type;
  static constexpr bool has_owner = !std::is_same_v<Owner, detail::NoOwner>;
  static_assert(HeldSafely<Owner>, "the owner beside a handle must not sit in a holder that ends the process");

  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) noexcept
    requires(!has_owner)
      : handle_(handle) {}
  UniqueHandle(Owner owner, Handle handle) noexcept(std::is_nothrow_move_constructible_v<Owner>)
    requires has_owner
      : owner_(std::move(owner)), handle_(handle) {}

  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept(std::is_nothrow_move_constructible_v<Owner>)
      : owner_(std::move(other.owner_)), handle_(std::exchange(other.handle_, Traits::null)) {}
  // Not noexcept: the old handle's release goes through its library.
  UniqueHandle& operator=(UniqueHandle&& other) noexcept(false) {
    if (this != &other) {
      release_handle();
      owner_ = std::move(other.owner_);
      handle_ = std::exchange(other.handle_, Traits::null);
    }
    return *this;
  }
  ~UniqueHandle() noexcept(false) { release_handle(); }

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return !(handle_ == Traits::null); }

  const Owner& owner() const noexcept
    requires has_owner
  {
    return owner_;
  }
  // To move the handle's later work elsewhere (a cuBLAS handle to another
  // stream of the same context).
  Owner& owner() noexcept
    requires has_owner
  {
    return owner_;
  }

 private:
  void release_handle() {
    if (handle_ == Traits::null) return;
    run_release_steps([this] {
      const Handle handle = std::exchange(handle_, Traits::null);
      if constexpr (has_owner) {
        Traits::release(owner_, handle);
      } else {
        Traits::release(handle);
      }
    });
  }

  [[no_unique_address]] Owner owner_{};
  Handle handle_ = Traits::null;
};

}  // namespace nuvex
