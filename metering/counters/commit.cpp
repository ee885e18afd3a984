// The metering globals and the two commit functions. Built unmetered; every
// global is constant-initialised so nothing runs at load time.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "metering/key_derivation.h"
#include "metering/counters.h"

#ifndef METERING_SEED
#error "METERING_SEED must be the build's metering seed"
#endif

namespace {

// Every commit updates the budget and the signature, every counted heap
// request the heap counters; threads committing and allocating at once would
// otherwise fight over lines that also hold unrelated data. Each group gets
// lines of its own, two wide: x86 fetches lines in adjacent pairs.
constexpr size_t kLineSpan = 128;

struct alignas(kLineSpan) CommitPair {
  int64_t fuel_remaining;
  uint64_t runtime_signature;
};
// The peak beside them: its load follows the update of the current count,
// whose line the thread then holds, so it costs no second transfer.
struct alignas(kLineSpan) HeapCounters {
  int64_t current;
  int64_t total;
  int64_t peak;
};

// The calling thread's pending values, side by side in one block of the
// library's static TLS (16 bytes per copy of the library).
struct PendingPair {
  int64_t fuel;
  uint64_t signature;
};

// The offsets the names below are defined at.
static_assert(std::is_standard_layout_v<CommitPair> && offsetof(CommitPair, fuel_remaining) == 0 &&
              offsetof(CommitPair, runtime_signature) == 8);
static_assert(std::is_standard_layout_v<HeapCounters> && offsetof(HeapCounters, current) == 0 &&
              offsetof(HeapCounters, total) == 8 && offsetof(HeapCounters, peak) == 16);
static_assert(sizeof(CommitPair) == kLineSpan && sizeof(HeapCounters) == kLineSpan);
static_assert(std::is_standard_layout_v<PendingPair> && offsetof(PendingPair, fuel) == 0 &&
              offsetof(PendingPair, signature) == 8);

}  // namespace

extern "C" {

// Hidden: the storage behind the exported names, never reached by its own
// name. Code reaches the globals by the exported names, which a host linked
// against the library may have moved into itself (a copy relocation): the
// loader then points our references at the host's copy.
[[gnu::visibility("hidden"), gnu::used]] constinit CommitPair __metering_commit_pair = {
    10000, metering::signature_start(METERING_SEED)};
[[gnu::visibility("hidden"), gnu::used]] constinit HeapCounters __metering_heap_counters = {0, 0, 0};

[[gnu::visibility("hidden"), gnu::used, gnu::tls_model("initial-exec")]] __thread PendingPair __metering_pending = {0,
                                                                                                     0};

}  // extern "C"

// The globals and the pending values are fields of the groups above. C++
// cannot name a field as a symbol of its own, the assembler can.
#define METERING_FIELD_SYMBOL(name, type, group, offset)                 \
  ".globl " #name "\n.type " #name ", " #type "\n.size " #name ", 8\n" \
  ".set " #name ", " #group " + " #offset "\n"
asm(METERING_FIELD_SYMBOL(__fuel_remaining, %object, __metering_commit_pair, 0)
    METERING_FIELD_SYMBOL(__runtime_signature, %object, __metering_commit_pair, 8)
    METERING_FIELD_SYMBOL(__curr_memory_usage, %object, __metering_heap_counters, 0)
    METERING_FIELD_SYMBOL(__total_memory_usage, %object, __metering_heap_counters, 8)
    METERING_FIELD_SYMBOL(__max_memory_usage, %object, __metering_heap_counters, 16)
    // Hidden, as the header declares them: each library has its own.
    ".hidden __thread_local_fuel_used\n.hidden __thread_local_runtime_signature\n"
    METERING_FIELD_SYMBOL(__thread_local_fuel_used, %tls_object, __metering_pending, 0)
    METERING_FIELD_SYMBOL(__thread_local_runtime_signature, %tls_object, __metering_pending, 8));

namespace {

// The thread that ends the process after an overdraw, known by the address of
// its pending pair (unique among the threads that run); null until then.
std::atomic<const PendingPair*> ending_thread{nullptr};

// For a thread that overdraws while another ends the process: it must not
// print, nor run exit beside the other, nor go back into metered code.
[[noreturn]] void wait_for_the_end() {
  // Cancelling it would unwind through metered frames.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  for (;;) pause();
}

// The first overdraw prints the signature and ends the process. Not declared
// noreturn so that __commit_tls may reach it by a tail jump: the ending
// thread's own later overdraws (metered code run by exit handlers) return,
// since the exit under way ends the process with 87 already; a second print
// or a nested exit would not.
[[gnu::cold, gnu::noinline]] void overdrawn() {
  const PendingPair* const self = &__metering_pending;
  const PendingPair* ending = nullptr;
  if (!ending_thread.compare_exchange_strong(ending, self, std::memory_order_relaxed)) {
    if (ending == self) return;
    wait_for_the_end();
  }
  const uint64_t signature = std::atomic_ref<uint64_t>(__runtime_signature).load(std::memory_order_relaxed);
  std::printf("\nRuntime signature: %lu\n", static_cast<unsigned long>(signature));
  std::exit(87);
}

// The budget has taken the pending fuel: cleared, so that a later commit of
// this thread (in an exit handler) does not charge it again and a profile
// written at the end sees exactly what the budget lacks.
[[gnu::cold, gnu::noinline]] void overdrawn_at_commit() {
  __metering_pending.fuel = 0;
  overdrawn();
}

// In the profiling build the block counts that a commit charges must be
// seen by a thread that sees the charge (the end's dump reads the budget,
// acquiring, then the counts, while other threads may still run): on a
// weakly ordered core (aarch64) a relaxed charge could become visible
// before the counts' stores.
#if defined(METERING_COMMIT_PUBLISHES_COUNTS)
constexpr std::memory_order kChargeOrder = std::memory_order_release;
#else
constexpr std::memory_order kChargeOrder = std::memory_order_relaxed;
#endif

// Shared by both entry points so a commit costs one call, not two. Returns
// false when the budget is overdrawn; the caller then goes to overdrawn().
[[gnu::always_inline]] inline bool charge(int64_t amount) {
  // The result is below 0 exactly when the budget before was below the
  // amount; compared that way a budget near the bottom of the range cannot
  // wrap around to a large positive one.
  const int64_t before = std::atomic_ref<int64_t>(__fuel_remaining).fetch_sub(amount, kChargeOrder);
  return before >= amount;
}

// The commit itself, compiled once per form of the atomics below.
[[gnu::always_inline]] inline void commit_pending() {
  // Fuel first: an overdrawing commit prints the signature without this
  // thread's pending part.
  PendingPair& pending = __metering_pending;
  if (const int64_t fuel = pending.fuel; fuel >= 1) {
    // A tail jump, not a call: the rare path adds nothing to the frame of the
    // common one.
    if (!charge(fuel)) [[unlikely]] [[clang::musttail]] return overdrawn_at_commit();
    pending.fuel = 0;
  }
  if (const uint64_t signature = pending.signature; signature != 0) {
    std::atomic_ref<uint64_t>(__runtime_signature).fetch_xor(signature, std::memory_order_relaxed);
    pending.signature = 0;
  }
}

#if defined(__aarch64__)
// The baseline (ARMv8.0) has only exclusive load/store loops for the two
// read-modify-writes, which fail and retry while other cores commit; LSE
// (ARMv8.1) does each in one instruction.
[[gnu::target("+lse")]] void commit_with_lse() { commit_pending(); }
#endif

}  // namespace

extern "C" {

#if defined(__aarch64__)
// Whether the core has LSE: set by the compiler runtime's outline atomics
// (libgcc or compiler-rt) from AT_HWCAP before other constructors run, and
// the same test by which the heap sites' atomics choose their form.
[[gnu::visibility("hidden")]] extern bool __aarch64_have_lse_atomics;
#endif

void __check_fuel(int64_t amount) {
  if (!charge(amount)) [[unlikely]] overdrawn();
}

void __commit_tls(void) {
#if defined(__aarch64__)
  if (__aarch64_have_lse_atomics) [[clang::musttail]] return commit_with_lse();
#endif
  commit_pending();
}

}  // extern "C"
