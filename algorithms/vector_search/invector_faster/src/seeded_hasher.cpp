/*
 * Packs a 32-byte seed into four 64-bit words, first byte highest, and XORs each with its own
 * constant.
 */
#include "invector_faster/seeded_hasher.hpp"

#include <cstddef>

namespace invector_faster {

namespace {

// Hexadecimal digits 65 to 128 of the fractional part of pi.
constexpr HasherKeys kPiWords = {0x452821E638D01377ULL, 0xBE5466CF34E90C6CULL,
                                 0xC0AC29B7C97C50DDULL, 0x3F84D5B5B5470917ULL};

}  // namespace

HasherKeys seeded_hasher(const vector_search::Seed& seed) {
  HasherKeys keys{};
  for (size_t group = 0; group < keys.size(); ++group) {
    uint64_t word = 0;
    // Group 1 reads seed[8] to seed[15]; seed[8] is shifted up seven times and ends in the top
    // byte.
    for (size_t byte = 0; byte < 8; ++byte) word = (word << 8) | seed[group * 8 + byte];
    keys[group] = word ^ kPiWords[group];
  }
  return keys;
}

}  // namespace invector_faster
