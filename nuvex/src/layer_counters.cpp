/*
 * Keeps process-wide totals of fuel, signature and memory use in plain exported integers that the
 * host can read by symbol name. The library's own updates go through a temporary atomic_ref, so
 * threads may charge at the same time. Relaxed order suffices for the totals themselves, but they
 * publish no other data.
 */
#include "nuvex/layer_counters.hpp"

#include <atomic>

// Exported for the host to read after a call; constant-initialised so they
// hold zero before any code of the library runs.
extern "C" {
// atomic_ref demands this alignment, which on some targets is stricter than that of a plain 64-bit
// integer.
[[gnu::visibility("default")]] alignas(std::atomic_ref<std::uint64_t>::required_alignment)
    constinit std::uint64_t __nuvex_fuel_used = 0;
[[gnu::visibility("default")]] alignas(std::atomic_ref<std::uint64_t>::required_alignment)
    constinit std::uint64_t __nuvex_runtime_signature = 0;
[[gnu::visibility("default")]] alignas(std::atomic_ref<std::uint64_t>::required_alignment)
    constinit std::uint64_t __nuvex_host_memory_used = 0;
[[gnu::visibility("default")]] alignas(std::atomic_ref<std::uint64_t>::required_alignment)
    constinit std::uint64_t __nuvex_device_memory_used = 0;
}

namespace nuvex::layer_counters {
namespace {

std::atomic_ref<std::uint64_t> counter(std::uint64_t& value) noexcept {
  return std::atomic_ref<std::uint64_t>(value);
}

}  // namespace

void charge(std::uint64_t fuel, std::uint64_t signature) noexcept {
  counter(__nuvex_fuel_used).fetch_add(fuel, std::memory_order_relaxed);
  // XOR makes the result independent of the order in which threads charge; the same signature
  // charged twice cancels out.
  counter(__nuvex_runtime_signature).fetch_xor(signature, std::memory_order_relaxed);
}

std::uint64_t take_fuel_used() noexcept {
  // Reads and clears in one step, so fuel charged meanwhile by another thread is either returned
  // now or kept for the next take.
  return counter(__nuvex_fuel_used).exchange(0, std::memory_order_relaxed);
}

void add_host_memory_used(std::uint64_t bytes) noexcept {
  counter(__nuvex_host_memory_used).fetch_add(bytes, std::memory_order_relaxed);
}

void remove_host_memory_used(std::uint64_t bytes) noexcept {
  // Nothing clamps here: remove only what was added, as 3 less 5 would wrap to 2^64 - 2.
  counter(__nuvex_host_memory_used).fetch_sub(bytes, std::memory_order_relaxed);
}

void add_device_memory_used(std::uint64_t bytes) noexcept {
  counter(__nuvex_device_memory_used).fetch_add(bytes, std::memory_order_relaxed);
}

void remove_device_memory_used(std::uint64_t bytes) noexcept {
  counter(__nuvex_device_memory_used).fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace nuvex::layer_counters
