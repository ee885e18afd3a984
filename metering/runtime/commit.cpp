// The metering globals and the two commit functions. Built unmetered; every
// global is constant-initialised so nothing runs at load time.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "metering/key_derivation.h"
#include "metering/runtime.h"

#ifndef METERING_SEED
#error "METERING_SEED must be the build's metering seed"
#endif

extern "C" {

constinit int64_t __fuel_remaining = 10000;
constinit uint64_t __runtime_signature = metering::signature_start(METERING_SEED);
constinit int64_t __curr_memory_usage = 0;
constinit int64_t __total_memory_usage = 0;
constinit int64_t __max_memory_usage = 0;

__thread int64_t __thread_local_fuel_used = 0;
__thread uint64_t __thread_local_runtime_signature = 0;

}  // extern "C"

namespace {

// Ends the process (exit does not return); not declared noreturn so that
// __commit_tls may reach it by a tail jump.
[[gnu::cold, gnu::noinline]] void overdrawn() {
  const uint64_t signature = std::atomic_ref<uint64_t>(__runtime_signature).load(std::memory_order_relaxed);
  std::printf("\nRuntime signature: %lu\n", static_cast<unsigned long>(signature));
  std::exit(87);
}

// Shared by both entry points so a commit costs one call, not two. Returns
// false when the budget is overdrawn; the caller then ends in overdrawn().
[[gnu::always_inline]] inline bool charge(int64_t amount) {
  // The result is below 0 exactly when the budget before was below the
  // amount; compared that way a budget near the bottom of the range cannot
  // wrap around to a large positive one.
  const int64_t before = std::atomic_ref<int64_t>(__fuel_remaining).fetch_sub(amount, std::memory_order_relaxed);
  return before >= amount;
}

}  // namespace

extern "C" {

void __check_fuel(int64_t amount) {
  if (!charge(amount)) [[unlikely]] overdrawn();
}

void __commit_tls(void) {
  // Fuel first: an overdrawing commit prints the signature without this
  // thread's pending part.
  if (const int64_t fuel = __thread_local_fuel_used; fuel >= 1) {
    // A tail jump, not a call: the commit stays a leaf and needs no frame on
    // its common path (on aarch64 a frame setup at every commit otherwise).
    if (!charge(fuel)) [[unlikely]] [[clang::musttail]] return overdrawn();
    __thread_local_fuel_used = 0;
  }
  if (const uint64_t signature = __thread_local_runtime_signature; signature != 0) {
    std::atomic_ref<uint64_t>(__runtime_signature).fetch_xor(signature, std::memory_order_relaxed);
    __thread_local_runtime_signature = 0;
  }
}

}  // extern "C"
