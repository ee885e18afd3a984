// RwLockedU64: a 64-bit counter behind a small reader-writer lock, laid out
// for sharing with the host: two 32-bit words of lock state, an 8-bit
// poisoned flag, then the value. All-zero memory is a free lock holding 0.
// A poisoned lock (abandoned by a holder that panicked) makes every access
// raise the panic for a result that had to succeed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace nuvex {

struct RwLockedU64 {
  // Number of readers holding the lock, or `write_locked`.
  std::atomic<uint32_t> state{0};
  // Threads blocked waiting for `state` to change; unlockers notify only
  // when someone waits.
  std::atomic<uint32_t> waiters{0};
  std::atomic<uint8_t> poisoned{0};
  uint64_t value = 0;

  static constexpr uint32_t write_locked = UINT32_MAX;

  // The value read under the read lock.
  uint64_t read();
  // value += amount under the write lock (wrapping).
  void add(uint64_t amount);
  // value -= amount under the write lock, never below 0.
  void subtract_saturating(uint64_t amount);

  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();
};

static_assert(std::is_standard_layout_v<RwLockedU64>);
static_assert(offsetof(RwLockedU64, state) == 0);
static_assert(offsetof(RwLockedU64, waiters) == 4);
static_assert(offsetof(RwLockedU64, poisoned) == 8);
static_assert(offsetof(RwLockedU64, value) == 16);
static_assert(sizeof(RwLockedU64) == 24);

}  // namespace nuvex
