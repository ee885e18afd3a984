// Keys of a seeded hash function derived from a 32-byte seed.
#pragma once

#include <array>
#include <cstdint>

#include "vector_search/seed.hpp"

namespace invector_faster {

using HasherKeys = std::array<uint64_t, 4>;  // k0..k3

// Big-endian 8-byte groups of the seed, each XORed with a fixed constant.
HasherKeys seeded_hasher(const vector_search::Seed& seed);

}  // namespace invector_faster
