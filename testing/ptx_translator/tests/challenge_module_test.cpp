// The challenge's own PTX (nvcc 12.6's file) against the CPU kernel image:
// the same instance, byte for byte, from generation to evaluation.
#include <gtest/gtest.h>

#include <cstring>

#include "challenge_launch.hpp"

namespace {

using ptx_test::PtxInstance;
using ptx_test::read_text;
using vector_search_image::Instance;
using vector_search_image::LoadedImage;

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(ChallengeModule, GeneratesAndEvaluatesAsTheImage) {
  auto module = ptx_test::compile_or_throw(read_text(CHALLENGE_PTX_PATH));
  const LoadedImage image;
  for (uint32_t num_queries : {10u, 100u}) {
    std::vector<uint8_t> seed(32);
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 37 + num_queries);
    Instance expected(seed, num_queries, 12), actual(seed, num_queries, 12);
    expected.generate_clusters(image, 1);
    expected.generate_vectors(image, 4);
    PtxInstance ptx{*module, actual};
    ASSERT_TRUE(ptx.generate());
    ASSERT_NE(expected.database, std::vector<float>(expected.database.size(), 0.0f));
    EXPECT_TRUE(same_bytes(expected.centres, actual.centres));
    EXPECT_TRUE(same_bytes(expected.spreads, actual.spreads));
    EXPECT_TRUE(same_bytes(expected.weights, actual.weights));
    EXPECT_TRUE(same_bytes(expected.database, actual.database));
    EXPECT_TRUE(same_bytes(expected.queries, actual.queries));
    // Indexes in range, and one out of range for the error path.
    std::vector<uint64_t> indexes(num_queries);
    for (uint32_t q = 0; q < num_queries; ++q) indexes[q] = (q * 7919u) % expected.database_size;
    auto want = expected.evaluate(image, indexes);
    auto got = ptx.evaluate(indexes).value();
    EXPECT_EQ(std::memcmp(&want.first, &got.first, sizeof(float)), 0) << want.first << " vs " << got.first;
    EXPECT_EQ(want.second, got.second);
    indexes[num_queries / 2] = expected.database_size;
    want = expected.evaluate(image, indexes);
    got = ptx.evaluate(indexes).value();
    EXPECT_EQ(want.second, got.second);
  }
}

}  // namespace
