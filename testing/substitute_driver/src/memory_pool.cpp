#include "memory_pool.hpp"

#include <cstring>

namespace subdrv {
namespace {

// Beyond this the oldest freed memory goes back to the system.
constexpr size_t kPoolLimit = size_t{1} << 30;

}  // namespace

bool MemoryPool::take(size_t bytes, Placement& out) {
  auto best = regions_.end();
  for (auto it = regions_.begin(); it != regions_.end(); ++it) {
    const size_t room = data_bytes(it->placement);
    if (room >= bytes && (best == regions_.end() || room < data_bytes(best->placement))) best = it;
  }
  if (best == regions_.end()) return false;
  out = best->placement;
  bytes_ -= out.mapping_bytes;
  regions_.erase(best);
  place_at_end(out, bytes);
  return true;
}

void MemoryPool::give(const Placement& placement, std::shared_ptr<Lifetime> last_owner) {
  std::memset(reinterpret_cast<void*>(data_begin(placement)), kFreedMemoryByte, data_bytes(placement));
  regions_.push_back({placement, std::move(last_owner)});
  bytes_ += placement.mapping_bytes;
  trim_to(kPoolLimit);
}

std::shared_ptr<Lifetime> MemoryPool::last_owner_at(uintptr_t address) const {
  for (const Region& r : regions_) {
    if (address >= data_begin(r.placement) && address < data_end(r.placement)) return r.last_owner;
  }
  return nullptr;
}

void MemoryPool::release_all() { trim_to(0); }

void MemoryPool::trim_to(size_t limit) {
  while (bytes_ > limit && !regions_.empty()) {
    unmap_placement(regions_.front().placement);
    bytes_ -= regions_.front().placement.mapping_bytes;
    regions_.erase(regions_.begin());
  }
}

}  // namespace subdrv
