// Share<T>: one counted reference to a T in a SharedBlock<T>, the block layout
// that host and library both create and release: a 64-bit share count, a
// 64-bit weak count, then the object. All shares together hold one weak
// reference (weak count 1 while any share lives).
//
// Taking a share adds 1 (relaxed); releasing subtracts 1 with release
// ordering, and the release that reaches 0 issues an acquire fence, runs T's
// destructor (the object's release steps) and frees the block. The release
// steps may panic; the block is freed all the same and the panic goes on to
// the releasing caller (run_release_steps says what happens while unwinding).
// Under ThreadSanitizer the last decrement acquires instead of the fence,
// which the tool cannot see (detail::release_reference).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "nuvex/release_steps.hpp"

namespace nuvex {

namespace detail {

// ThreadSanitizer does not model std::atomic_thread_fence, so it would take
// the last release's fence for no ordering at all and report the release
// steps as racing with the other holders' last uses. Under it the decrement
// itself acquires, which it does see; the ordering is the same.
#if __has_feature(thread_sanitizer)
inline constexpr bool fences_invisible = true;
#else
inline constexpr bool fences_invisible = false;
#endif

// Subtracts one reference with release ordering; true, after acquiring every
// earlier release, when it was the last.
inline bool release_reference(std::atomic<uint64_t>& count) noexcept {
  if constexpr (fences_invisible) {
    return count.fetch_sub(1, std::memory_order_acq_rel) == 1;
  } else {
    if (count.fetch_sub(1, std::memory_order_release) != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }
}

}  // namespace detail

template <class T>
struct SharedBlock {
  std::atomic<uint64_t> share_count;
  std::atomic<uint64_t> weak_count;
  T value;
};

template <class T>
class Share {
 public:
  Share() noexcept = default;

  // A new block holding `value`, with one share.
  static Share make(T value) { return make_in_place(std::move(value)); }

  // A new block whose object is built in place from `args` (for objects that
  // cannot move, such as those holding atomics), with one share.
  template <class... Args>
  static Share make_in_place(Args&&... args) {
    void* memory = ::operator new(sizeof(SharedBlock<T>));
    auto* block = static_cast<SharedBlock<T>*>(memory);
    new (&block->share_count) std::atomic<uint64_t>(1);
    new (&block->weak_count) std::atomic<uint64_t>(1);
    try {
      new (&block->value) T(std::forward<Args>(args)...);
    } catch (...) {
      ::operator delete(memory, sizeof(SharedBlock<T>));
      throw;
    }
    return adopt(block);
  }

  // Takes over one share that the caller already holds (for example one handed
  // over by the host).
  static Share adopt(SharedBlock<T>* block) noexcept {
    Share share;
    share.block_ = block;
    return share;
  }

  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  Share(Share&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Share& operator=(Share&& other) noexcept(false) {
    if (this != &other) {
      reset();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~Share() noexcept(false) { reset(); }

  // A new share of the same block.
  Share clone() const noexcept {
    block_->share_count.fetch_add(1, std::memory_order_relaxed);
    return adopt(block_);
  }

  // Gives the share up without releasing it (to hand it to the host).
  SharedBlock<T>* into_raw() && noexcept { return std::exchange(block_, nullptr); }

  // Releases this share now; the object is destroyed if it was the last.
  void reset() noexcept(false) {
    SharedBlock<T>* block = std::exchange(block_, nullptr);
    if (block == nullptr) return;
    if (!detail::release_reference(block->share_count)) return;
    const WeakReleaseOnExit weak_release{block};
    run_release_steps([block] { block->value.~T(); });
  }

  T* get() const noexcept { return &block_->value; }
  T* operator->() const noexcept { return &block_->value; }
  T& operator*() const noexcept { return block_->value; }
  SharedBlock<T>* block() const noexcept { return block_; }
  explicit operator bool() const noexcept { return block_ != nullptr; }
  uint64_t share_count() const noexcept {
    return block_->share_count.load(std::memory_order_relaxed);
  }

 private:
  // The shares' weak reference goes when the object has been destroyed,
  // also when its release steps panicked.
  struct WeakReleaseOnExit {
    SharedBlock<T>* block;
    ~WeakReleaseOnExit() {
      if (detail::release_reference(block->weak_count)) {
        ::operator delete(static_cast<void*>(block), sizeof(SharedBlock<T>));
      }
    }
  };

  SharedBlock<T>* block_ = nullptr;
};

static_assert(sizeof(Share<int>) == sizeof(void*));
static_assert(std::is_standard_layout_v<SharedBlock<int>>);
static_assert(offsetof(SharedBlock<int>, value) == 16);

}  // namespace nuvex
