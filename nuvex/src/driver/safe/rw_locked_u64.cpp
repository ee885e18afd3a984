/*
 * A 64-bit value behind a reader-writer lock built on one atomic word. In state, 0 means free,
 * write_locked means one writer, and other values count the readers. A thread that cannot get in
 * sleeps until state changes, and the unlock that frees the lock wakes the sleepers, who then
 * compete again.
 */
#include "nuvex/driver/safe/rw_locked_u64.hpp"

#include "errors/panic.hpp"

namespace nuvex {
namespace {

// Waits for `state` to leave `seen`. The waiter count is raised first so an
// unlocker that changes `state` afterwards sees it and notifies; one that
// changed it before makes the wait return at once.
void wait_for_change(RwLockedU64& lock, uint32_t seen) {
  lock.waiters.fetch_add(1, std::memory_order_seq_cst);
  lock.state.wait(seen, std::memory_order_seq_cst);
  lock.waiters.fetch_sub(1, std::memory_order_relaxed);
}

void notify_waiters(RwLockedU64& lock) {
  if (lock.waiters.load(std::memory_order_seq_cst) != 0) lock.state.notify_all();
}

[[noreturn]] void panic_poisoned() { rt::panic_unwrap_failed("PoisonError { .. }"); }

}  // namespace

void RwLockedU64::lock_shared() {
  uint32_t seen = state.load(std::memory_order_relaxed);
  for (;;) {
    // Stops the reader count below write_locked, so that adding a reader can never produce the
    // value that stands for a writer.
    if (seen < write_locked - 1) {
      if (state.compare_exchange_weak(seen, seen + 1, std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    wait_for_change(*this, seen);
    seen = state.load(std::memory_order_relaxed);
  }
}

void RwLockedU64::unlock_shared() {
  // fetch_sub returns the count before the subtraction, so 1 means the last reader has left and a
  // writer may now get in.
  if (state.fetch_sub(1, std::memory_order_seq_cst) == 1) notify_waiters(*this);
}

void RwLockedU64::lock() {
  uint32_t seen = 0;
  while (!state.compare_exchange_weak(seen, write_locked, std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
    // A weak exchange may fail although state was 0; then there is nothing to wait for and the
    // loop just tries again.
    if (seen != 0) {
      wait_for_change(*this, seen);
    }
    // The failed exchange stored the observed state in seen. Without this reset, the next try
    // could swap out a reader count as if the lock were free.
    seen = 0;
  }
}

void RwLockedU64::unlock() {
  state.store(0, std::memory_order_seq_cst);
  notify_waiters(*this);
}

uint64_t RwLockedU64::read() {
  lock_shared();
  if (poisoned.load(std::memory_order_relaxed) != 0) {
    // Unlocked before the panic, so that other threads reach their own check instead of blocking
    // forever.
    unlock_shared();
    panic_poisoned();
  }
  uint64_t result = value;
  unlock_shared();
  return result;
}

void RwLockedU64::add(uint64_t amount) {
  lock();
  if (poisoned.load(std::memory_order_relaxed) != 0) {
    unlock();
    panic_poisoned();
  }
  value += amount;
  unlock();
}

void RwLockedU64::subtract_saturating(uint64_t amount) {
  lock();
  if (poisoned.load(std::memory_order_relaxed) != 0) {
    unlock();
    panic_poisoned();
  }
  // Stops at zero instead of wrapping: 5 less 8 leaves 0.
  value = amount > value ? 0 : value - amount;
  unlock();
}

}  // namespace nuvex
