#include "invector_faster/seeded_hasher.hpp"

#include <gtest/gtest.h>

namespace invector_faster {
namespace {

constexpr uint64_t C0 = 0x452821E638D01377ULL, C1 = 0xBE5466CF34E90C6CULL,
                   C2 = 0xC0AC29B7C97C50DDULL, C3 = 0x3F84D5B5B5470917ULL;

TEST(SeededHasher, ZeroSeedGivesTheConstants) {
  EXPECT_EQ(seeded_hasher(vector_search::Seed{}), (HasherKeys{C0, C1, C2, C3}));
}

TEST(SeededHasher, GroupsAreBigEndian) {
  vector_search::Seed seed{};
  seed[7] = 0x01;   // least significant byte of group 0
  seed[8] = 0x80;   // most significant byte of group 1
  seed[31] = 0xFF;  // least significant byte of group 3
  EXPECT_EQ(seeded_hasher(seed),
            (HasherKeys{C0 ^ 1, C1 ^ 0x8000000000000000ULL, C2, C3 ^ 0xFF}));
}

}  // namespace
}  // namespace invector_faster
