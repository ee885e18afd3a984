#include "device_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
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

// Every placement takes up to three entries of the process's memory map
// (guard, data, guard) until it is given back, a held freed range one. The
// system allows vm.max_map_count entries in all; the driver keeps to three
// quarters of them, so that the rest of the process (thread stacks, malloc,
// a sanitizer's runtime) always finds room, and running out of mappings is an
// allocation answering CUDA_ERROR_OUT_OF_MEMORY, not a thread or malloc
// failing somewhere else.
constexpr size_t kEntriesPerPlacement = 3;

size_t map_entry_budget() {
  size_t limit = 65530;  // the kernel's default
  if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
    unsigned long long read = 0;
    if (std::fscanf(f, "%llu", &read) == 1 && read > 0) limit = static_cast<size_t>(read);
    std::fclose(f);
  }
  return limit / 4 * 3;
}

struct MappedRanges {
  std::mutex mutex;
  std::deque<Placement> quarantine;  // oldest first
  std::map<uintptr_t, size_t> quarantined_at;  // mapping start -> its bytes
  size_t quarantine_bytes = 0;
  size_t entries = 0;  // of the memory map, held by placements and the quarantine
  const size_t entry_budget = map_entry_budget();

  void release_oldest_quarantined() {
    const Placement oldest = quarantine.front();
    quarantine.pop_front();
    quarantined_at.erase(reinterpret_cast<uintptr_t>(oldest.mapping));
    quarantine_bytes -= oldest.mapping_bytes;
    entries -= 1;
    ::munmap(oldest.mapping, oldest.mapping_bytes);
  }

  // Takes the entries of a new placement, giving up held freed ranges for
  // them if need be; false when live placements hold the whole budget.
  bool claim_placement() {
    std::lock_guard lock(mutex);
    while (entries + kEntriesPerPlacement > entry_budget && !quarantine.empty()) release_oldest_quarantined();
    if (entries + kEntriesPerPlacement > entry_budget) return false;
    entries += kEntriesPerPlacement;
    return true;
  }

  void return_placement() {
    std::lock_guard lock(mutex);
    entries -= kEntriesPerPlacement;
  }
};

MappedRanges& mapped_ranges() {
  static MappedRanges* ranges = new MappedRanges;  // outlives every static destructor
  return *ranges;
}

// Maps `bytes` of inaccessible address space within the budget of entries.
void* reserve_range(size_t bytes) {
  if (!mapped_ranges().claim_placement()) return nullptr;
  void* mapping = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping != MAP_FAILED) return mapping;
  mapped_ranges().return_placement();
  return nullptr;
}

void release_range(const Placement& p) {
  ::munmap(p.mapping, p.mapping_bytes);
  mapped_ranges().return_placement();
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
  void* mapping = reserve_range(total);
  if (mapping == nullptr) return false;
  out.mapping = mapping;
  out.mapping_bytes = total;
  if (::mprotect(static_cast<char*>(mapping) + page, data, PROT_READ | PROT_WRITE) != 0) {
    release_range(out);
    return false;
  }
  place_at_end(out, bytes);
  return true;
}

void place_at_end(Placement& p, size_t bytes) {
  p.base = (data_end(p) - bytes) & ~(alignment_for(bytes) - 1);
}

bool reserve_placement(size_t mapping_bytes, size_t bytes, Placement& out) {
  void* mapping = reserve_range(mapping_bytes);
  if (mapping == nullptr) return false;
  out.mapping = mapping;
  out.mapping_bytes = mapping_bytes;
  place_at_end(out, bytes);
  return true;
}

bool open_placement(const Placement& p) {
  return ::mprotect(reinterpret_cast<void*>(data_begin(p)), data_bytes(p), PROT_READ | PROT_WRITE) == 0;
}

void discard_placement(const Placement& p) {
  ::mprotect(reinterpret_cast<void*>(data_begin(p)), data_bytes(p), PROT_NONE);
  ::madvise(reinterpret_cast<void*>(data_begin(p)), data_bytes(p), MADV_DONTNEED);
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
    release_range(p);
    return;
  }
  MappedRanges& m = mapped_ranges();
  std::lock_guard lock(m.mutex);
  m.quarantine.push_back(p);
  m.quarantined_at[reinterpret_cast<uintptr_t>(p.mapping)] = p.mapping_bytes;
  m.quarantine_bytes += p.mapping_bytes;
  m.entries -= kEntriesPerPlacement - 1;
  while (m.quarantine_bytes > quarantine_limit_bytes) m.release_oldest_quarantined();
}

bool in_freed_placement(uintptr_t address) {
  MappedRanges& m = mapped_ranges();
  std::lock_guard lock(m.mutex);
  auto above = m.quarantined_at.upper_bound(address);
  if (above == m.quarantined_at.begin()) return false;
  const auto& [start, bytes] = *std::prev(above);
  return address - start < bytes;
}

bool room_for_a_placement() {
  MappedRanges& m = mapped_ranges();
  std::lock_guard lock(m.mutex);
  return m.entries - m.quarantine.size() + kEntriesPerPlacement <= m.entry_budget;
}

}  // namespace subdrv
