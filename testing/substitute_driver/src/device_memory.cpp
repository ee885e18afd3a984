#include "device_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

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

void unmap_placement(const Placement& p) { ::munmap(p.mapping, p.mapping_bytes); }

}  // namespace subdrv
