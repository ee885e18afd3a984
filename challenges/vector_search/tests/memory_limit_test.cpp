// Generation under a device-memory limit: exactly its needs pass, one byte
// less ends the process with status 82. In a test program of its own: the
// "fast" death-test style forks, and the child must start without the
// driver's worker threads of earlier tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "nuvex/driver/safe/context.hpp"
#include "nuvex/driver/safe/module.hpp"
#include "vector_search/cluster_count.hpp"
#include "vector_search/generate.hpp"

namespace vector_search {
namespace {

constexpr Seed zero_seed{};
constexpr uint32_t num_queries = 7;

// Every buffer generation makes stays allocated until its end, so its needs
// are their sum: seed, the two cluster tables, weights, bounds, database and
// queries.
uint64_t generation_needs() {
  const uint64_t clusters = cluster_count(zero_seed, num_queries * 100);
  const uint64_t f32 = 4;
  return 32 + 2 * clusters * 250 * f32 + clusters * f32 + (clusters + 1) * f32 +
         uint64_t{num_queries} * 100 * 250 * f32 + uint64_t{num_queries} * 250 * f32;
}

// Runs in the child: exits 0 when generation succeeds, 1 when it fails.
[[noreturn]] void generate_with_limit(uint64_t limit) {
  auto context = nuvex::CudaContext::create(0);
  if (!context) std::exit(2);
  (*context)->enable_memory_tracking(limit);
  auto stream = nuvex::new_stream(*context);
  auto module = nuvex::load_module(*context, nuvex::Ptx::from_file(VECTOR_SEARCH_IMAGE_PATH));
  if (!stream || !module) std::exit(3);
  auto challenge = generate_instance(zero_seed, Track{num_queries}, std::move(*module), std::move(*stream));
  std::exit(challenge ? 0 : 1);
}

TEST(GenerationMemoryLimitDeathTest, ExactNeedsPassOneByteShortEndsWith82) {
  GTEST_FLAG_SET(death_test_style, "fast");
  ASSERT_EQ(generation_needs(), 711052u);  // 2 clusters
  EXPECT_EXIT(generate_with_limit(generation_needs()), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(generate_with_limit(generation_needs() - 1), ::testing::ExitedWithCode(82), "");
}

}  // namespace
}  // namespace vector_search
