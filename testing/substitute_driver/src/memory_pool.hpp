// A device's pool of memory that stream-ordered frees gave back. Stream order
// alone decides what a later stream-ordered allocation may take: a free joins
// the pool when it is queued, and only allocations that stream order puts
// after the free may take its memory, so that the answer never depends on how
// far the streams' workers got. Taken memory moves to addresses of its own,
// so that stale pointers to the old ones fault.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "buffer_lifetime.hpp"
#include "device_memory.hpp"
#include "stream_clock.hpp"

namespace subdrv {

// Where stream order puts a free: work `sequence` of stream `stream`.
// Sequence 0 is a free made at once (cuMemFree_v2, after its context
// synchronised), ordered before everything queued after it.
struct FreePoint {
  StreamName stream;  // held: an allocation may ask about the free after its stream is gone
  uint64_t sequence = 0;
};

// Memory that a free gave back, still at its last owner's addresses (driver
// lock).
struct FreedRange {
  Placement placement;
  std::shared_ptr<Lifetime> last_owner;
  FreePoint freed_at;
  bool reached = false;  // a stream reached the free: the old addresses are inaccessible
  bool dropped = false;  // left the pool before the free was reached; unmapped then
};

class MemoryPool {
 public:
  // When a free is queued: the memory joins the pool.
  std::shared_ptr<FreedRange> give(const Placement& placement, std::shared_ptr<Lifetime> last_owner,
                                   FreePoint freed_at);
  // When a stream reaches the free: the last owner's addresses become
  // inaccessible, so that a stale access faults, and the memory goes back to
  // the system; the range stays reserved for a later owner.
  void reach(FreedRange& range);
  // When a stream-ordered allocation of `bytes` is queued after
  // `ordered_after`: the smallest range with room whose free stream order puts
  // before it, taken out of the pool; null when none.
  std::shared_ptr<FreedRange> take(size_t bytes, const StreamClock& ordered_after);
  // Gives back a range that take() handed out but that was not used.
  void put_back(std::shared_ptr<FreedRange> range);
  // Memory whose free did not wait for other work that may still use it: kept
  // as it is, untouched, until release_all.
  void hold(const Placement& placement);
  // The last owner of the freed memory holding `address`, null if none.
  std::shared_ptr<Lifetime> last_owner_at(uintptr_t address) const;
  // Unmaps everything, so that a stale address faults. Call once the
  // context's work has drained.
  void release_all();

 private:
  struct Stale {
    Placement placement;
    std::shared_ptr<Lifetime> last_owner;
  };
  void trim_to(size_t limit);
  void forget_stale_beyond(size_t limit);

  std::vector<std::shared_ptr<FreedRange>> ranges_;  // oldest first
  size_t bytes_ = 0;
  std::vector<Placement> held_;
  std::deque<Stale> stale_;  // freed addresses, for reports of later accesses
  size_t stale_bytes_ = 0;
};

// When the allocation that took `range` is reached: its pages move to the
// data pages of `to`, the allocation's own (reserved) addresses, poisoned;
// the old addresses stay reserved and inaccessible. The free of `range` is
// ordered before, so nothing else touches either.
void move_into(const FreedRange& range, const Placement& to);

// Byte of memory that the pool hands out again.
constexpr unsigned char kFreedMemoryByte = 0xDD;

}  // namespace subdrv
