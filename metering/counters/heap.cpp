// Explicit heap primitives of metered code over the C heap, which is the
// host's, so __heap_free also releases buffers the host malloc'ed. Counting
// happens at the metered call site, not here.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "metering/counters.h"

namespace {

// malloc already guarantees this much alignment.
constexpr size_t kMallocAlign = alignof(std::max_align_t);

void* aligned_request(size_t size, size_t align) {
  void* p = nullptr;
  if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size) != 0) return nullptr;
  return p;
}

}  // namespace

extern "C" {

void* __heap_alloc(size_t size, size_t align) {
  return align <= kMallocAlign ? std::malloc(size) : aligned_request(size, align);
}

void* __heap_realloc(void* p, size_t old_size, size_t align, size_t new_size) {
  if (align <= kMallocAlign) return std::realloc(p, new_size);
  // realloc may drop an over-alignment: move by hand.
  void* moved = aligned_request(new_size, align);
  if (moved == nullptr) return nullptr;
  if (p != nullptr) {
    std::memcpy(moved, p, old_size < new_size ? old_size : new_size);
    std::free(p);
  }
  return moved;
}

void __heap_free(void* p, size_t, size_t) { std::free(p); }

}  // extern "C"
