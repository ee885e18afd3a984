// The host's share of generation: the ChaCha12 draw, the cluster count and
// the cluster boundaries.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "vector_search/chacha12.hpp"
#include "vector_search/cluster_count.hpp"

namespace vector_search {
namespace {

constexpr Seed zero_seed{};

TEST(ChaCha12, AllZeroKeyGivesThePublishedKeystream) {
  constexpr uint8_t expected[64] = {
      0x9b, 0xf4, 0x9a, 0x6a, 0x07, 0x55, 0xf9, 0x53, 0x81, 0x1f, 0xce, 0x12, 0x5f, 0x26, 0x83,
      0xd5, 0x04, 0x29, 0xc3, 0xbb, 0x49, 0xe0, 0x74, 0x14, 0x7e, 0x00, 0x89, 0xa5, 0x2e, 0xae,
      0x15, 0x5f, 0x05, 0x64, 0xf8, 0x79, 0xd2, 0x7a, 0xe3, 0xc0, 0x2c, 0xe8, 0x28, 0x34, 0xac,
      0xfa, 0x8c, 0x79, 0x3a, 0x62, 0x9f, 0x2c, 0xa0, 0xde, 0x69, 0x19, 0x61, 0x0b, 0xe8, 0x2f,
      0x41, 0x13, 0x26, 0xbe};
  const ChaChaBlock block = chacha12_block(zero_seed, 0, 0);
  uint8_t bytes[64];
  // Each word is laid out low byte first by shifting, so the comparison does not depend on the
  // host's byte order.
  for (int word = 0; word < 16; ++word)
    for (int byte = 0; byte < 4; ++byte) bytes[4 * word + byte] = static_cast<uint8_t>(block[word] >> (8 * byte));
  EXPECT_EQ(0, std::memcmp(bytes, expected, 64));
  EXPECT_EQ(block[0], 0x6A9AF49Bu);
}

TEST(ChaCha12, CounterStreamAndKeyBytesAllChangeTheBlock) {
  const uint32_t base = chacha12_block(zero_seed, 0, 0)[0];
  EXPECT_NE(chacha12_block(zero_seed, 1, 0)[0], base);
  // Sets only the upper half of the 64-bit counter; code that cut it to 32 bits would return the
  // base block. The stream gets the same check below.
  EXPECT_NE(chacha12_block(zero_seed, uint64_t{1} << 32, 0)[0], base);
  EXPECT_NE(chacha12_block(zero_seed, 0, 1)[0], base);
  EXPECT_NE(chacha12_block(zero_seed, 0, uint64_t{1} << 32)[0], base);
  Seed last_byte{};
  // Changes the far end of the key, so ignoring its last byte would show.
  last_byte[31] = 1;
  EXPECT_NE(chacha12_block(last_byte, 0, 0)[0], base);
}

TEST(ChaCha12, UnitFloatKeepsTheTopTwentyFourBits) {
  // The low eight bits are dropped: 0x6A9AF49B >> 8 is 0x6A9AF4, or 6986484. That fits a float's
  // 24-bit significand, so exact equality can be asked for.
  EXPECT_EQ(unit_float_from_word(0x6A9AF49Bu), 6986484.0f * 0x1.0p-24f);
  EXPECT_FLOAT_EQ(unit_float_from_word(0x6A9AF49Bu), 0.41642690f);
  EXPECT_EQ(unit_float_from_word(0), 0.0f);
  // The largest word still gives a value below 1.
  EXPECT_EQ(unit_float_from_word(0xFFFFFFFFu), 1.0f - 0x1.0p-24f);
}

TEST(ClusterCount, ZeroSeedTable) {
  struct Case {
    uint32_t num_queries;
    uint32_t clusters;
  };
  // For 100 queries, 10000 / 700 + 1.0208 is about 15.31 and rounds to 15; for 1000 queries the
  // sum is about 143.88 and rounds to 144.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{7, 2}, Case{100, 15}, Case{1000, 144}}) {
    EXPECT_EQ(cluster_count(zero_seed, c.num_queries * 100), c.clusters) << c.num_queries;
  }
}

TEST(ClusterCount, RoundsHalvesAwayFromZeroAndNeverReachesZero) {
  // Zero seed: the sum is size / 700 + 1.0208213.
  EXPECT_EQ(cluster_count(zero_seed, 0), 1u);
  EXPECT_EQ(cluster_count(zero_seed, 335), 1u);  // 1.49939
  EXPECT_EQ(cluster_count(zero_seed, 336), 2u);  // 1.50082
  // 2^32 / 700 rounds to 6135667.5 in f32 and the sum to 6135668.5 exactly:
  // a half, which goes up, not to the even neighbour.
  EXPECT_EQ(cluster_count(zero_seed, UINT32_MAX), 6135669u);
  // With no vectors the sum is the jitter alone, which is at least 1 for any seed because the draw
  // is not negative.
  for (uint8_t first : {0, 1, 0x80, 0xFF}) {
    Seed seed{};
    seed[0] = first;
    EXPECT_GE(cluster_count(seed, 0), 1u);
  }
}

TEST(ClusterBounds, RunningQuotientsThenExactlyOne) {
  const float weights[] = {1.0f, 1.0f, 2.0f};
  // The total is 4, so the shares are 0.25, 0.25 and 0.5. Each bound is the sum before its own
  // share is added, and these values are exact in binary.
  EXPECT_EQ(cluster_bounds(weights), (std::vector<float>{0.0f, 0.25f, 0.5f, 1.0f}));
}

TEST(ClusterBounds, LastBoundIsOneEvenWhenTheRunningSumMissesIt) {
  // Ten weights of 0.1: the running sum of 0.1f / 1.0000001f ten times is
  // not exactly 1 in f32.
  std::vector<float> weights(10, 0.1f);
  // Repeats the arithmetic of cluster_bounds without its fixed last bound.
  float total = -0.0f, running = 0.0f;
  for (float w : weights) total += w;
  for (float w : weights) running += w / total;
  // If the sum did reach 1, the check of the last bound would prove nothing, so the test stops
  // here.
  ASSERT_NE(running, 1.0f) << "fixture no longer shows the rounding gap";
  const auto bounds = cluster_bounds(weights);
  ASSERT_EQ(bounds.size(), 11u);
  EXPECT_EQ(bounds.front(), 0.0f);
  // -0.0 compares equal to 0.0, so the sign needs a check of its own.
  EXPECT_FALSE(std::signbit(bounds.front()));
  EXPECT_EQ(bounds.back(), 1.0f);
}

TEST(ClusterBounds, NoCheckOfTheWeights) {
  const float zeros[] = {0.0f, 0.0f};
  // The first bound is stored before any division, the second is 0 / 0, and the last is a
  // constant.
  const auto bounds = cluster_bounds(zeros);
  ASSERT_EQ(bounds.size(), 3u);
  EXPECT_EQ(bounds[0], 0.0f);
  EXPECT_TRUE(std::isnan(bounds[1]));
  EXPECT_EQ(bounds[2], 1.0f);
  // No weights still give the closing bound.
  EXPECT_EQ(cluster_bounds({}), std::vector<float>{1.0f});
}

}  // namespace
}  // namespace vector_search
