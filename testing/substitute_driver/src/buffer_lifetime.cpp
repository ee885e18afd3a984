#include "buffer_lifetime.hpp"

#include <cinttypes>
#include <cstdio>

#include "state.hpp"

namespace subdrv {

std::string misuse_of(const Lifetime& life) {
  const char* what = nullptr;
  if (life.freed.load(std::memory_order_acquire)) {
    what = life.stream_ordered ? "used after a stream reached its cuMemFreeAsync" : "used after it was freed";
  } else if (!life.usable.load(std::memory_order_acquire)) {
    what = "used before its stream reached its cuMemAllocAsync (from a stream that did not wait for it)";
  } else {
    return {};
  }
  char text[192];
  std::snprintf(text, sizeof text, "buffer 0x%" PRIxPTR " (%zu bytes) %s", life.base, life.size, what);
  return text;
}

std::string misordered_use_of(const Lifetime& life, const StreamClock& ordered_after) {
  if (!life.stream_ordered || life.usable.load(std::memory_order_acquire)) return {};
  if (ordered_after.covers(life.allocating_stream, life.allocation_sequence)) return {};
  return misuse_of(life);
}

std::shared_ptr<Lifetime> lifetime_at(uintptr_t address) {
  const auto& allocations = driver().allocations;
  auto above = allocations.upper_bound(address);
  if (above != allocations.begin()) {
    const Allocation& a = std::prev(above)->second;
    // An end address counts: kernels are handed ends of ranges too.
    if (address <= a.base + a.size) return a.life;
  }
  for (int i = 0; i < driver().device_count; ++i) {
    if (auto owner = driver().devices[static_cast<size_t>(i)].pool.last_owner_at(address)) return owner;
  }
  return nullptr;
}

}  // namespace subdrv
