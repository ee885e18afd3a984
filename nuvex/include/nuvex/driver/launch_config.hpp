// LaunchConfig: the shape of one kernel launch, the one form in which every
// floor of the layer takes it (the driver wrappers build the driver's own
// structures from it).
#pragma once

#include <array>
#include <cstdint>

namespace nuvex {

struct LaunchConfig {
  std::array<uint32_t, 3> grid{1, 1, 1};   // blocks in x, y, z
  std::array<uint32_t, 3> block{1, 1, 1};  // threads per block in x, y, z
  uint32_t shared_mem_bytes = 0;           // dynamic shared memory per block
};

}  // namespace nuvex
