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

namespace subdrv {

struct Lifetime {
  uintptr_t base = 0;
  size_t size = 0;
  bool stream_ordered = false;  // from cuMemAllocAsync
  std::atomic<bool> usable{false};
  std::atomic<bool> freed{false};
};

// Empty while device work may use the memory now, else what is wrong.
std::string misuse_of(const Lifetime& life);

// The lifetime that an address handed to device work names: that of the live
// allocation holding it (one whose free is queued too), or of the last owner
// of freed pool memory holding it; null when neither (driver lock).
std::shared_ptr<Lifetime> lifetime_at(uintptr_t address);

}  // namespace subdrv
