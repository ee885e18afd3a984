#include "memory_pool.hpp"

#include <algorithm>
#include <cstring>

namespace subdrv {
namespace {

// Beyond this the oldest freed memory goes back to the system; as long as the
// address space quarantine holds freed ranges, so long are they described.
constexpr size_t kPoolLimit = size_t{1} << 30;
// Each range holds its entries of the process's memory map, which live
// allocations need more: the pool keeps at most this many.
constexpr size_t kPoolRangeLimit = 2048;

bool ordered_before(const FreePoint& free, const StreamClock& ordered_after) {
  return free.sequence == 0 || ordered_after.covers(free.stream, free.sequence);
}

}  // namespace

std::shared_ptr<FreedRange> MemoryPool::give(const Placement& placement, std::shared_ptr<Lifetime> last_owner,
                                             FreePoint freed_at) {
  auto range = std::make_shared<FreedRange>(FreedRange{placement, std::move(last_owner), freed_at});
  ranges_.push_back(range);
  bytes_ += placement.mapping_bytes;
  trim_to(kPoolLimit);
  return range;
}

void MemoryPool::reach(FreedRange& range) {
  range.reached = true;
  if (range.dropped) {
    unmap_placement(range.placement);
  } else {
    // Its next owner gets it poisoned, so the contents need not stay.
    discard_placement(range.placement);
  }
  stale_.push_back({range.placement, range.last_owner});
  stale_bytes_ += range.placement.mapping_bytes;
  forget_stale_beyond(kPoolLimit);
}

std::shared_ptr<FreedRange> MemoryPool::take(size_t bytes, const StreamClock& ordered_after) {
  auto best = ranges_.end();
  for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
    const size_t room = data_bytes((*it)->placement);
    if (room < bytes || !ordered_before((*it)->freed_at, ordered_after)) continue;
    if (best == ranges_.end() || room < data_bytes((*best)->placement)) best = it;
  }
  if (best == ranges_.end()) return nullptr;
  std::shared_ptr<FreedRange> taken = std::move(*best);
  ranges_.erase(best);
  bytes_ -= taken->placement.mapping_bytes;
  return taken;
}

void MemoryPool::put_back(std::shared_ptr<FreedRange> range) {
  bytes_ += range->placement.mapping_bytes;
  ranges_.push_back(std::move(range));
  trim_to(kPoolLimit);
}

void MemoryPool::hold(const Placement& placement) { held_.push_back(placement); }

std::shared_ptr<Lifetime> MemoryPool::last_owner_at(uintptr_t address) const {
  for (const Stale& s : stale_) {
    if (address >= data_begin(s.placement) && address < data_end(s.placement)) return s.last_owner;
  }
  return nullptr;
}

void MemoryPool::release_all() {
  trim_to(0);
  for (const Placement& p : held_) unmap_placement(p);
  held_.clear();
  forget_stale_beyond(0);
}

void MemoryPool::trim_to(size_t limit) {
  while ((bytes_ > limit || ranges_.size() > kPoolRangeLimit) && !ranges_.empty()) {
    FreedRange& oldest = *ranges_.front();
    bytes_ -= oldest.placement.mapping_bytes;
    // Not yet reached: work before the free may still use the memory, so
    // the free unmaps it when it is reached.
    if (oldest.reached) {
      unmap_placement(oldest.placement);
    } else {
      oldest.dropped = true;
    }
    ranges_.erase(ranges_.begin());
  }
}

void MemoryPool::forget_stale_beyond(size_t limit) {
  while (stale_bytes_ > limit && !stale_.empty()) {
    stale_bytes_ -= stale_.front().placement.mapping_bytes;
    stale_.pop_front();
  }
}

void move_into(const FreedRange& range, const Placement& to) {
  // Should the pages not move, fresh ones are poisoned all the same; should
  // none open, the allocation stays inaccessible and its uses fault.
  if (move_pages(range.placement, to) || open_placement(to)) {
    std::memset(reinterpret_cast<void*>(data_begin(to)), kFreedMemoryByte, data_bytes(to));
  }
  unmap_placement(range.placement);
}

}  // namespace subdrv
