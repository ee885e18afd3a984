// The CPU kernel image as the substitute driver sees it: its tables, and its
// kernels run block by block over worker threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image_launch.h"
#include "threads_start.h"
#include "vector_search_kernels/thread_work.h"

namespace vsk = vector_search_kernels;
using vector_search_image::DeviceAddress;
using vector_search_image::Instance;
using vector_search_image::LoadedImage;

namespace {

// Blocks go to worker threads as the substitute driver spreads them, except
// where threads cannot be started.
unsigned workers() { return test_support::threads_start() ? 8 : 1; }

// The bytes run 1, 4, 7 up to 94, so none wraps and no two are equal; a seed read from the wrong
// offset gives different input.
std::vector<uint8_t> test_seed() {
  std::vector<uint8_t> seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(3 * i + 1);
  return seed;
}

TEST(VectorSearchImage, RegistersTheKernelsAndTheFuelBudget) {
  const LoadedImage loaded;
  struct Expected {
    const char* name;
    std::vector<uint32_t> param_sizes;
  };
  // The sizes are written out again instead of being taken from the image, so a change to a
  // kernel's parameters has to be made here too.
  const Expected expected[] = {
      {"generate_clusters", {8, 4, 4, 4, 4, 4, 8, 8, 8}},
      {"generate_vectors", {8, 4, 4, 4, 4, 8, 8, 8, 8, 8}},
      {"evaluate_total_distance", {4, 4, 4, 8, 8, 8, 8, 8}},
      {"finalize_kernel", {8, 8, 8}},
  };
  EXPECT_EQ(loaded.image().abi_version, uint32_t{SUBSTITUTE_KERNEL_IMAGE_ABI});
  ASSERT_EQ(loaded.image().kernel_count, std::size(expected));
  for (const Expected& e : expected) {
    // The lookup must stop the test when it fails, since the next check reads through the pointer.
    const SubstituteKernel* k = loaded.kernel(e.name);
    ASSERT_NE(k, nullptr) << e.name;
    EXPECT_EQ(std::vector<uint32_t>(k->param_sizes, k->param_sizes + k->param_count),
              e.param_sizes)
        << e.name;
  }
  // The starting values count as part of the interface: an unlimited budget, with nothing
  // overdrawn. A test that changes these globals has to put them back.
  ASSERT_EQ(loaded.image().global_count, 2u);
  for (const auto& [name, start_value] :
       {std::pair<const char*, uint64_t>{"fuel_budget", UINT64_MAX}, {"fuel_overdrawn", 0}}) {
    const SubstituteGlobal* global = loaded.global(name);
    ASSERT_NE(global, nullptr) << name;
    ASSERT_EQ(global->bytes, sizeof(uint64_t)) << name;
    uint64_t start;
    std::memcpy(&start, global->address, sizeof start);
    EXPECT_EQ(start, start_value) << name;
  }
}

// The vectors are compared for exact equality, with no tolerance. Spreading blocks over workers
// must therefore not change a single value, which holds only if no result depends on the order in
// which blocks run.
TEST(VectorSearchImage, GeneratesWhatThePerThreadWorkComputesOnAnyWorkerCount) {
  const LoadedImage loaded;
  Instance single(test_seed(), 30, 5), parallel(test_seed(), 30, 5);
  single.generate_clusters(loaded, 1);
  single.generate_vectors(loaded, 1);
  parallel.generate_clusters(loaded, workers());
  parallel.generate_vectors(loaded, workers());
  EXPECT_EQ(single.database, parallel.database);
  EXPECT_EQ(single.queries, parallel.queries);

  // The same work called directly: a parameter taken from the wrong slot shows.
  std::vector<float> centres(single.centres.size()), spreads(centres.size()), weights(5);
  for (uint64_t t = 0; t < 1024; ++t)
    vsk::generate_clusters_thread(t, 1024, single.seed.data(), 6.4510803f, 250, 0.2f, 0.05f, 5,
                                  centres.data(), spreads.data(), weights.data());
  EXPECT_EQ(single.centres, centres);
  EXPECT_EQ(single.spreads, spreads);
  EXPECT_EQ(single.weights, weights);
  std::vector<float> database(single.database.size()), queries(single.queries.size());
  // The centres and spreads come from the direct run above, while the bounds come from the
  // instance. A difference in the clusters therefore shows again in the vectors, as the earlier
  // checks do not stop the test.
  for (uint64_t t = 0; t < 3072; ++t)
    vsk::generate_vectors_thread(t, 3072, single.seed.data(), 3000, 30, 250, 5,
                                 single.bounds.data(), centres.data(), spreads.data(),
                                 database.data(), queries.data());
  EXPECT_EQ(single.database, database);
  EXPECT_EQ(single.queries, queries);
}

TEST(VectorSearchImage, EvaluatesAndRefusesAnIndexOutOfRange) {
  const LoadedImage loaded;
  Instance instance(test_seed(), 10, 2);
  instance.generate_clusters(loaded, workers());
  instance.generate_vectors(loaded, workers());
  std::vector<uint64_t> indexes(10);
  float expected = 0.0f;
  {
    // The sum is kept in double and narrowed once at the end. The comparison below is exact, so
    // adding in float or rounding at each step could give another last digit.
    double sum = 0.0;
    for (uint32_t q = 0; q < 10; ++q) {
      // A stride of 97 pairs each query with a different row, ending at row 873 for query 9, so
      // mixing up query and row numbers changes the distance.
      indexes[q] = 97 * q;
      sum += vsk::euclidean_distance(&instance.queries[q * 250], &instance.database[97 * q * 250], 250);
    }
    expected = static_cast<float>(sum);
  }
  EXPECT_EQ(instance.evaluate(loaded, indexes), std::make_pair(expected, 0u));
  // The first index past the end is the tightest bad value, as database_size - 1 is still valid.
  // Only the error code is checked, not the distance that comes with it.
  indexes[9] = instance.database_size;
  EXPECT_EQ(instance.evaluate(loaded, indexes).second, 1u);
}

// The steps share one budget, so their order matters. Taking 30 from 100 leaves 70; taking 71 is
// one too many, which empties the budget and reports exhaustion; taking 0 afterwards still reports
// it, because the overdrawn mark persists. Both globals get their starting values back at the end.
TEST(VectorSearchImage, FinalizeChargesTheRegisteredBudget) {
  const LoadedImage loaded;
  auto* budget = static_cast<uint64_t*>(loaded.global("fuel_budget")->address);
  auto* overdrawn = static_cast<uint64_t*>(loaded.global("fuel_overdrawn")->address);
  *budget = 100;
  struct Step {
    uint64_t taken, exhausted, left;
  };
  for (const Step& step : {Step{30, 0, 70}, Step{71, 1, 0}, Step{0, 1, 0}}) {
    uint64_t taken = step.taken, spare = 0, exhausted = 0;
    // The kernel treats device addresses as host addresses, so it reads and writes these locals
    // directly. They are fresh in each step; only the module's globals carry state across.
    DeviceAddress taken_buffer(&taken), spare_buffer(&spare), exhausted_buffer(&exhausted);
    loaded.launch("finalize_kernel", 1, 1, {&taken_buffer, &spare_buffer, &exhausted_buffer});
    EXPECT_EQ(exhausted, step.exhausted) << "taking " << step.taken;
    EXPECT_EQ(*budget, step.left);
    EXPECT_EQ(spare, step.left);
  }
  EXPECT_EQ(*overdrawn, 1u) << "an overdrawn budget stays spent";
  *budget = UINT64_MAX;
  *overdrawn = 0;
}

}  // namespace
