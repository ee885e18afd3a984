// A device's pool of memory that stream-ordered frees gave back: later
// stream-ordered allocations reuse it, so memory used after its free holds
// the next owner's data, as on a GPU. Freed memory is poisoned first.
#pragma once

#include <memory>
#include <vector>

#include "buffer_lifetime.hpp"
#include "device_memory.hpp"

namespace subdrv {

class MemoryPool {
 public:
  // A freed placement with room for `bytes`, the smallest that fits; false
  // when there is none.
  bool take(size_t bytes, Placement& out);
  // Poisons the data pages of `placement` and keeps it; `last_owner` names
  // the allocation that held it, for reports of later uses.
  void give(const Placement& placement, std::shared_ptr<Lifetime> last_owner);
  // The last owner of the freed memory holding `address`, null if none.
  std::shared_ptr<Lifetime> last_owner_at(uintptr_t address) const;
  // Unmaps everything, so that a stale address faults.
  void release_all();

 private:
  struct Region {
    Placement placement;
    std::shared_ptr<Lifetime> last_owner;
  };
  void trim_to(size_t limit);

  std::vector<Region> regions_;  // oldest first
  size_t bytes_ = 0;
};

// Byte of memory that a free gave back.
constexpr unsigned char kFreedMemoryByte = 0xDD;

}  // namespace subdrv
