// The 32-byte seed an instance is generated from.
#pragma once

#include <array>
#include <cstdint>

namespace vector_search {

using Seed = std::array<uint8_t, 32>;

}  // namespace vector_search
