#include "device_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>

namespace subdrv {
namespace {

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// A device aligns allocations to 256 bytes. Here the end must touch the guard
// page, so an allocation is aligned to the largest power of two up to 256 that
// divides its size: every element of a buffer of n elements of a type of size
// 2^k stays aligned to its size.
size_t alignment_for(size_t bytes) {
  const size_t lowest_bit = bytes & (~bytes + 1);
  return lowest_bit < 256 ? lowest_bit : 256;
}

// Freed ranges stay reserved and inaccessible for a while, so a kernel that
// touches freed memory faults instead of finding the range mapped again by
// someone else (a sanitizer's allocator reuses address space at once). Only
// address space is held: the pages themselves are dropped.
constexpr size_t quarantine_limit_bytes = size_t{1} << 30;

struct Quarantine {
  std::mutex mutex;
  std::deque<Placement> ranges;  // oldest first
  std::map<uintptr_t, size_t> by_address;  // mapping start -> its bytes
  size_t bytes = 0;
};

Quarantine& quarantine() {
  static Quarantine* q = new Quarantine;  // outlives every static destructor
  return *q;
}

}  // namespace

size_t data_bytes(const Placement& p) { return p.mapping_bytes - 2 * page_size(); }
uintptr_t data_begin(const Placement& p) { return reinterpret_cast<uintptr_t>(p.mapping) + page_size(); }
uintptr_t data_end(const Placement& p) { return data_begin(p) + data_bytes(p); }

bool map_placement(size_t bytes, Placement& out) {
  const size_t page = page_size();
  if (bytes > SIZE_MAX - 3 * page) return false;
  const size_t data = (bytes + page - 1) / page * page;
  const size_t total = data + 2 * page;
  void* mapping = ::mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return false;
  if (::mprotect(static_cast<char*>(mapping) + page, data, PROT_READ | PROT_WRITE) != 0) {
    ::munmap(mapping, total);
    return false;
  }
  out.mapping = mapping;
  out.mapping_bytes = total;
  place_at_end(out, bytes);
  return true;
}

void place_at_end(Placement& p, size_t bytes) {
  p.base = (data_end(p) - bytes) & ~(alignment_for(bytes) - 1);
}

bool reserve_placement(size_t mapping_bytes, size_t bytes, Placement& out) {
  void* mapping = ::mmap(nullptr, mapping_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return false;
  out.mapping = mapping;
  out.mapping_bytes = mapping_bytes;
  place_at_end(out, bytes);
  return true;
}

bool open_placement(const Placement& p) {
  return ::mprotect(reinterpret_cast<void*>(data_begin(p)), data_bytes(p), PROT_READ | PROT_WRITE) == 0;
}

void protect_placement(const Placement& p) {
  ::mprotect(reinterpret_cast<void*>(data_begin(p)), data_bytes(p), PROT_NONE);
}

bool move_pages(const Placement& from, const Placement& to) {
  if (data_bytes(from) != data_bytes(to)) return false;
  // DONTUNMAP leaves the old range mapped (empty, inaccessible), so that no
  // one else can map there meanwhile.
  void* moved = ::mremap(reinterpret_cast<void*>(data_begin(from)), data_bytes(from), data_bytes(to),
                         MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, reinterpret_cast<void*>(data_begin(to)));
  return moved != MAP_FAILED && open_placement(to);
}

void unmap_placement(const Placement& p) {
  if (::mmap(p.mapping, p.mapping_bytes, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
             0) == MAP_FAILED) {
    ::munmap(p.mapping, p.mapping_bytes);
    return;
  }
  Quarantine& q = quarantine();
  std::lock_guard lock(q.mutex);
  q.ranges.push_back(p);
  q.by_address[reinterpret_cast<uintptr_t>(p.mapping)] = p.mapping_bytes;
  q.bytes += p.mapping_bytes;
  while (q.bytes > quarantine_limit_bytes) {
    const Placement oldest = q.ranges.front();
    q.ranges.pop_front();
    q.by_address.erase(reinterpret_cast<uintptr_t>(oldest.mapping));
    q.bytes -= oldest.mapping_bytes;
    ::munmap(oldest.mapping, oldest.mapping_bytes);
  }
}

bool in_freed_placement(uintptr_t address) {
  Quarantine& q = quarantine();
  std::lock_guard lock(q.mutex);
  auto above = q.by_address.upper_bound(address);
  if (above == q.by_address.begin()) return false;
  const auto& [start, bytes] = *std::prev(above);
  return address - start < bytes;
}

}  // namespace subdrv
