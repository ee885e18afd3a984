// What one action charges to the GPU-layer counters.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "nuvex/layer_counters.hpp"

namespace test_support {

// Fuel and signature change of one action.
struct Charge {
  std::uint64_t fuel;
  std::uint64_t signature;
  friend bool operator==(const Charge&, const Charge&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Charge& charge) {
    return out << "{fuel " << charge.fuel << ", signature " << std::hex << charge.signature << std::dec << "}";
  }
};

// The fuel the action added and the bits it flipped in the signature.
inline Charge charge_of(const std::function<void()>& action) {
  (void)nuvex::layer_counters::take_fuel_used();
  const std::uint64_t before = __nuvex_runtime_signature;
  action();
  return {nuvex::layer_counters::take_fuel_used(), before ^ __nuvex_runtime_signature};
}

}  // namespace test_support
