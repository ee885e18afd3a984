// One block of ChaCha with 12 rounds (64-bit block counter, 64-bit stream
// number), keyed by a seed read as eight little-endian words. Generation needs
// a single word of a single block, so there is no generator object.
#pragma once

#include <array>
#include <cstdint>

#include "vector_search/seed.hpp"

namespace vector_search {

using ChaChaBlock = std::array<uint32_t, 16>;

ChaChaBlock chacha12_block(const Seed& key, uint64_t block_counter, uint64_t stream);

// The f32 in [0, 1) made from one output word: its top 24 bits times 2^-24.
float unit_float_from_word(uint32_t word);

}  // namespace vector_search
