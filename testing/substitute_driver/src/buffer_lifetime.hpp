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
};

// Empty while device work may use the memory now, else what is wrong.
std::string misuse_of(const Lifetime& life);

// Empty when work ordered after `ordered_after` may use the memory, as far as
// can be told when it is queued: the allocation has been reached, or stream
// order puts the work after it. Else the work uses it from a stream that did
// not wait for the allocation: what is wrong (driver lock).
std::string misordered_use_of(const Lifetime& life, const StreamClock& ordered_after);

// The lifetime that an address handed to device work names: that of the live
// allocation holding it (one whose free is queued too), or of the last owner
// of freed pool memory holding it; null when neither (driver lock).
std::shared_ptr<Lifetime> lifetime_at(uintptr_t address);

}  // namespace subdrv
