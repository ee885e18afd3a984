// The stream-ordered lifetime of an allocation: memory from cuMemAllocAsync
// becomes usable when its stream reaches the allocation and stops being so
// when a stream reaches its free. Device work that names the allocation checks
// it when it runs; a use outside the lifetime is a fault of that work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream_clock.hpp"

namespace subdrv {

struct Lifetime {
  uintptr_t base = 0;
  size_t size = 0;
  bool stream_ordered = false;  // from cuMemAllocAsync
  std::atomic<bool> usable{false};
  std::atomic<bool> freed{false};
  // Where its stream reaches the allocation (driver lock).
  uint32_t allocating_stream = 0;
  uint64_t allocation_sequence = 0;

  // Queued device work that names the memory and has not finished (driver
  // lock; finished ones are dropped as new ones come).
  struct Use {
    uint32_t stream;
    uint64_t sequence;
    std::shared_ptr<std::atomic<bool>> finished;
    std::string what;  // the kernel or the call
  };
  std::vector<Use> uses;
};

class Stream;

// Records that work `what`, about to be queued as the next work of `target`,
// names `life`; the work sets the flag returned once it has run (driver lock).
std::shared_ptr<std::atomic<bool>> record_use(Lifetime& life, const Stream& target, std::string what);

// Empty when a free queued on a stream ordered after `ordered_after` cannot
// race with work that names the memory, as far as can be told when it is
// queued. Else what is wrong: work of another stream that has not finished
// and is not ordered before the free (driver lock).
std::string racing_free_of(const Lifetime& life, uint32_t freeing_stream, const StreamClock& ordered_after);

// Empty while device work may use the memory now, else what is wrong.
std::string misuse_of(const Lifetime& life);
// The same for work that is merely handed the address (a kernel parameter):
// only a use before the allocation is wrong, since a freed address faults at
// its first real access.
std::string premature_use_of(const Lifetime& life);

// How reports name an access to memory after a stream reached its free.
constexpr const char* kUsedAfterAsynchronousFree = "used after a stream reached its cuMemFreeAsync";

// Empty when work ordered after `ordered_after` may use the memory, as far as
// can be told when it is queued: the allocation has been reached, or stream
// order puts the work after it. Else the work uses it from a stream that did
// not wait for the allocation: what is wrong (driver lock).
std::string misordered_use_of(const Lifetime& life, const StreamClock& ordered_after);

// The lifetime that an address handed to device work names: that of the live
// allocation holding it (one whose free is queued too); null when none
// (driver lock).
std::shared_ptr<Lifetime> lifetime_at(uintptr_t address);

}  // namespace subdrv
