#include "device_faults.hpp"

#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "calls.hpp"
#include "result_codes.hpp"

namespace subdrv {
namespace {

std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string name_buffer(const Allocation& a) {
  return format("buffer 0x%" PRIxPTR " (%zu bytes)", a.base, a.size);
}

}  // namespace

std::string describe_address(uintptr_t address) {
  const auto& allocations = driver().allocations;
  auto above = allocations.upper_bound(address);
  if (above != allocations.begin()) {
    const Allocation& a = std::prev(above)->second;
    const uintptr_t end = a.base + a.size;
    if (address < end) return format("address 0x%" PRIxPTR " in ", address) + name_buffer(a);
    const uintptr_t mapping_end = reinterpret_cast<uintptr_t>(a.mapping) + a.mapping_size;
    if (a.kind == Allocation::Kind::Device && address < mapping_end) {
      return format("address 0x%" PRIxPTR ", byte %" PRIuPTR " of ", address, address - a.base) + name_buffer(a) +
             ", past its end";
    }
  }
  if (above != allocations.end()) {
    const Allocation& a = above->second;
    if (a.kind == Allocation::Kind::Device && address >= reinterpret_cast<uintptr_t>(a.mapping)) {
      return format("address 0x%" PRIxPTR ", %" PRIuPTR " bytes before ", address, a.base - address) +
             name_buffer(a);
    }
  }
  for (int i = 0; i < driver().device_count; ++i) {
    if (auto owner = driver().devices[static_cast<size_t>(i)].pool.last_owner_at(address)) {
      return format("address 0x%" PRIxPTR " in buffer 0x%" PRIxPTR " (%zu bytes), %s", address, owner->base,
                    owner->size, kUsedAfterAsynchronousFree);
    }
  }
  return format("address 0x%" PRIxPTR ", which is in no live allocation", address);
}

void report_device_fault(Context* context, int64_t log_index, const std::string& what) {
  std::fprintf(stderr, "substitute CUDA driver: illegal address: %s\n", what.c_str());
  annotate_call(log_index, what);
  context->sticky_error.store(kIllegalAddress, std::memory_order_release);
}

}  // namespace subdrv
