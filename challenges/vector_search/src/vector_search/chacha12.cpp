/*
 * Computes single ChaCha blocks with 12 rounds from a key, a block counter and a stream number,
 * and maps a word to a float. The block function keeps no state, so blocks can be computed in any
 * order.
 */
#include "vector_search/chacha12.hpp"

#include <bit>

namespace vector_search {
namespace {

void quarter_round(ChaChaBlock& s, int a, int b, int c, int d) {
  s[a] += s[b]; s[d] = std::rotl(s[d] ^ s[a], 16);
  s[c] += s[d]; s[b] = std::rotl(s[b] ^ s[c], 12);
  s[a] += s[b]; s[d] = std::rotl(s[d] ^ s[a], 8);
  s[c] += s[d]; s[b] = std::rotl(s[b] ^ s[c], 7);
}

}  // namespace

ChaChaBlock chacha12_block(const Seed& key, uint64_t block_counter, uint64_t stream) {
  ChaChaBlock initial{};
  // "expand 32-byte k"
  initial[0] = 0x61707865u;
  initial[1] = 0x3320646eu;
  initial[2] = 0x79622d32u;
  initial[3] = 0x6b206574u;
  // Key bytes are read as little-endian words whatever the host's byte order.
  for (int word = 0; word < 8; ++word) {
    const uint8_t* bytes = key.data() + 4 * word;
    initial[4 + word] = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                        uint32_t{bytes[3]} << 24;
  }
  initial[12] = static_cast<uint32_t>(block_counter);
  initial[13] = static_cast<uint32_t>(block_counter >> 32);
  initial[14] = static_cast<uint32_t>(stream);
  initial[15] = static_cast<uint32_t>(stream >> 32);

  ChaChaBlock state = initial;
  // Each pass mixes the four columns, then the four diagonals, so six passes make 12 rounds.
  for (int double_round = 0; double_round < 6; ++double_round) {
    quarter_round(state, 0, 4, 8, 12);
    quarter_round(state, 1, 5, 9, 13);
    quarter_round(state, 2, 6, 10, 14);
    quarter_round(state, 3, 7, 11, 15);
    quarter_round(state, 0, 5, 10, 15);
    quarter_round(state, 1, 6, 11, 12);
    quarter_round(state, 2, 7, 8, 13);
    quarter_round(state, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run in reverse to recover the key.
  for (int word = 0; word < 16; ++word) state[word] += initial[word];
  return state;
}

// The result lies in [0, 1): the largest word gives 1 - 2^-24.
float unit_float_from_word(uint32_t word) {
  // 24 bits fit an f32 mantissa, so both steps are exact.
  return static_cast<float>(word >> 8) * 0x1.0p-24f;
}

}  // namespace vector_search
