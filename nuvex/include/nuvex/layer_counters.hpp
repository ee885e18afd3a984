// The GPU layer's four exported counters (plain u64 for the host, updated
// here only with relaxed atomics) and the RTSigFuel operations on them:
// charged fuel and signature of GPU-library calls, and the host and device
// bytes the layer holds. All start at zero when the library is loaded.
#pragma once

#include <cstdint>

extern "C" {
extern std::uint64_t __nuvex_fuel_used;
extern std::uint64_t __nuvex_runtime_signature;
extern std::uint64_t __nuvex_host_memory_used;
extern std::uint64_t __nuvex_device_memory_used;
}

namespace nuvex::layer_counters {

// Adds `fuel` to __nuvex_fuel_used, then XORs `signature` into
// __nuvex_runtime_signature: two separate atomic steps.
void charge(std::uint64_t fuel, std::uint64_t signature) noexcept;
// Exchanges __nuvex_fuel_used with 0 and returns what it held.
std::uint64_t take_fuel_used() noexcept;

// Wrapping 64-bit additions and subtractions.
void add_host_memory_used(std::uint64_t bytes) noexcept;
void remove_host_memory_used(std::uint64_t bytes) noexcept;
void add_device_memory_used(std::uint64_t bytes) noexcept;
void remove_device_memory_used(std::uint64_t bytes) noexcept;

}  // namespace nuvex::layer_counters
