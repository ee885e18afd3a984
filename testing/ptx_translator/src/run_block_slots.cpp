// The kernel image's run_block takes no closure, so each live kernel gets one
// of a fixed set of entry points, each reading its own slot.
#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "block_runner.hpp"

namespace ptx {
namespace {

constexpr size_t slot_count = 1024;
std::array<std::atomic<const KernelRuntime*>, slot_count> slots{};
std::mutex slots_mutex;

template <size_t I>
void slot_entry(void** params, const SubstituteLaunchShape* shape, SubstituteDim3 block_index) {
  run_block(*slots[I].load(std::memory_order_acquire), params, shape, block_index);
}

template <size_t... I>
constexpr std::array<SubstituteRunBlock, slot_count> make_entries(std::index_sequence<I...>) {
  return {&slot_entry<I>...};
}

constexpr std::array<SubstituteRunBlock, slot_count> entries = make_entries(std::make_index_sequence<slot_count>());

}  // namespace

SubstituteRunBlock bind_run_block(const KernelRuntime* kernel) {
  std::lock_guard lock(slots_mutex);
  for (size_t i = 0; i < slot_count; ++i) {
    if (!slots[i].load(std::memory_order_relaxed)) {
      slots[i].store(kernel, std::memory_order_release);
      return entries[i];
    }
  }
  throw std::runtime_error("more than 1024 PTX kernels loaded at once");
}

void unbind_run_block(SubstituteRunBlock entry) {
  std::lock_guard lock(slots_mutex);
  for (size_t i = 0; i < slot_count; ++i)
    if (entries[i] == entry) slots[i].store(nullptr, std::memory_order_release);
}

}  // namespace ptx
