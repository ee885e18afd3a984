// Solution evaluation on the substitute driver, with the CPU image of the
// vector-search kernels and, for verdicts the real kernel does not give, an
// image whose evaluation kernel reports what the test tells it to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "image_launch.h"
#include "vector_search/cluster_count.hpp"
#include "vector_search/evaluate.hpp"
#include "vector_search/generate.hpp"

namespace vector_search {
namespace {

using testing::call_log;
using testing::driver_code;
using testing::is_allocation;
using testing::launch_param;

// Fills the seed with 0, 1, 2 and so on, one value per byte, so bytes that arrive in the wrong
// order change what is generated. The loop also sets bytes the plain declaration may leave unset.
Seed counting_seed() {
  Seed seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
  return seed;
}

std::string message_of(const rt::Result<float>& result) {
  return result ? "(success: " + std::to_string(*result) + ")" : result.error().message();
}

class EvaluateTest : public testing::GpuTest {
 protected:
  // Builds the instance with the fixture's own module and stream, so evaluation runs on real
  // generated buffers. Passing clones leaves the fixture holding its own shares, which the share
  // counts in the tests below rely on.
  Challenge generate(uint32_t num_queries) {
    auto challenge = generate_instance(counting_seed(), Track{num_queries}, module.clone(), stream.clone());
    if (!challenge) ADD_FAILURE() << challenge.error().message();
    // Generation makes driver calls too. Emptying the log here lets the tests read it as the
    // record of evaluation alone, including the tests that expect it to be empty.
    subdrv_call_log_clear();
    return std::move(*challenge);
  }

  rt::Result<float> evaluate(const Challenge& challenge, const Solution& solution) {
    return evaluate_average_distance(challenge, solution, module.clone(), stream.clone());
  }
};

// Seven queries make a database of 700 vectors, so the solution covers the first index (0), the
// last (699), and one index used twice (3), which must be accepted.
TEST_F(EvaluateTest, AverageOfTheKernelsTotalWithItsArgumentsAndShape) {
  const Challenge challenge = generate(7);
  const Solution solution{{0, 5, 699, 100, 3, 3, 42}};
  const auto average = evaluate(challenge, solution);
  ASSERT_TRUE(average) << message_of(average);

  // The same kernel run directly on the same instance.
  vector_search_image::LoadedImage image;
  // The direct run needs the same cluster count as the host derived, hence the same seed and the
  // same database size of 700.
  vector_search_image::Instance instance(
      std::vector<uint8_t>(challenge.seed().begin(), challenge.seed().end()), 7,
      cluster_count(challenge.seed(), 700));
  instance.generate_clusters(image, 1);
  instance.generate_vectors(image, 1);
  const auto [total, code] = instance.evaluate(image, solution.indexes);
  ASSERT_EQ(code, 0u);
  // Exact float equality is intended: both sides divide the same total by the same query count, so
  // no rounding difference is allowed for.
  EXPECT_EQ(*average, total / 7.0f);

  std::vector<std::string> trace;
  std::vector<uint64_t> buffers;
  // `launch` points into the log after the loop, so the log must outlive it.
  const std::vector<SubdrvCall> log = call_log();
  const SubdrvCall* launch = nullptr;
  for (const SubdrvCall& call : log) {
    const std::string_view name = call.entry_point;
    if (is_allocation(call)) {
      buffers.push_back(call.out_value);
      trace.push_back("alloc " + std::to_string(call.args[0]));
    } else if (name == "cuLaunchKernel") {
      launch = &call;
      trace.push_back(std::string("launch ") + call.kernel_name);
    } else if (name == "cuMemcpyDtoHAsync_v2" || name == "cuMemFreeAsync" || name == "cuMemFree_v2") {
      // The download takes the host destination first and the device source second, while both
      // free calls take the device address first.
      const uint64_t address = call.args[name == "cuMemcpyDtoHAsync_v2" ? 1 : 0];
      // An address that matches no recorded allocation gives an index equal to the number of
      // buffers so far, such as "#3" after three allocations, so it fails the comparison instead
      // of being hidden.
      const auto index = std::find(buffers.begin(), buffers.end(), address) - buffers.begin();
      trace.push_back((name == "cuMemcpyDtoHAsync_v2" ? "download #" : "free #") + std::to_string(index));
    } else if (name == "cuModuleGetFunction" || name == "cuStreamSynchronize" ||
               name == "cuMemcpyHtoDAsync_v2" || name == "cuMemsetD8Async") {
      trace.push_back(std::string(name));
    }
  }
  // The 56 bytes are seven 64-bit indexes. The two zeroed 4-byte buffers receive the total and the
  // error code, and both are read after the stream is synchronized. Frees run in reverse order of
  // allocation. Driver calls not named in the loop above are left out, so this list does not
  // restrict them.
  EXPECT_THAT(trace, ::testing::ElementsAreArray(std::vector<std::string>{
                         "cuModuleGetFunction", "alloc 56", "cuMemcpyHtoDAsync_v2", "alloc 4",
                         "cuMemsetD8Async", "alloc 4", "cuMemsetD8Async",
                         "launch evaluate_total_distance", "cuStreamSynchronize", "download #1",
                         "download #2", "free #2", "free #1", "free #0"}));
  ASSERT_NE(launch, nullptr);
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ((std::vector<uint32_t>(launch->grid, launch->grid + 3)), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ((std::vector<uint32_t>(launch->block, launch->block + 3)), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(launch->shared_mem_bytes, 0u);
  ASSERT_EQ(launch->param_count, 8u);
  EXPECT_EQ(launch_param<uint32_t>(*launch, 0), 250u);
  EXPECT_EQ(launch_param<uint32_t>(*launch, 1), 700u);
  EXPECT_EQ(launch_param<uint32_t>(*launch, 2), 7u);
  EXPECT_EQ(launch_param<uint64_t>(*launch, 3), challenge.query_vectors().device_ptr());
  EXPECT_EQ(launch_param<uint64_t>(*launch, 4), challenge.database_vectors().device_ptr());
  // Buffers are told apart by allocation order: the indexes, then the total, then the error code.
  // Swapping the last two would make the host read a float as a code.
  EXPECT_EQ(launch_param<uint64_t>(*launch, 5), buffers[0]);
  EXPECT_EQ(launch_param<uint64_t>(*launch, 6), buffers[1]);
  EXPECT_EQ(launch_param<uint64_t>(*launch, 7), buffers[2]);
}

TEST_F(EvaluateTest, WrongNumberOfIndexesIsRefusedBeforeAnyGpuWork) {
  const Challenge challenge = generate(100);
  // One too few, one too many and none at all. The entries are all 0, a valid index, so the count
  // is the sole reason to refuse them.
  for (size_t entries : {99u, 101u, 0u}) {
    const auto average = evaluate(challenge, Solution{std::vector<uint64_t>(entries, 0)});
    ASSERT_FALSE(average);
    EXPECT_EQ(average.error().message(),
              "Invalid number of indexes. Expected: 100, Actual: " + std::to_string(entries));
    EXPECT_FALSE(average.error().has_source());
    EXPECT_EQ(subdrv_call_log_size(), 0u);
    // The clones handed to the call must be dropped on the error path as well, which brings the
    // module back to the fixture's single share.
    EXPECT_EQ(module.share_count(), 1u);
    EXPECT_EQ(stream.share_count(), 3u);  // ours and one per buffer of the challenge
  }
}

// Its average would be 0 / 0. Generation never makes one; a host might.
TEST_F(EvaluateTest, ChallengeWithoutQueriesIsRefusedBeforeAnyGpuWork) {
  // The driver refuses 0-byte allocations, so the buffers are empty handles.
  const Challenge empty(counting_seed(), 0, nuvex::CudaSlice<float>(nuvex::detail::RawSlice{}),
                        nuvex::CudaSlice<float>(nuvex::detail::RawSlice{}));
  subdrv_call_log_clear();
  // An empty solution matches zero queries, so the check on the number of indexes cannot be what
  // refuses this one.
  const auto average = evaluate(empty, Solution{});
  ASSERT_FALSE(average);
  EXPECT_EQ(average.error().message(), "Invalid challenge: it has no queries to score");
  EXPECT_EQ(subdrv_call_log_size(), 0u);
}

TEST_F(EvaluateTest, IndexNamingNoDatabaseVectorIsRefused) {
  const Challenge challenge = generate(7);
  // 700 is the first index past the end. The low 32 bits of 1 << 32 are zero, so cutting it to 32
  // bits would turn it into the valid index 0. The largest 64-bit value catches arithmetic that
  // wraps.
  for (uint64_t bad : {uint64_t{700}, uint64_t{1} << 32, UINT64_MAX}) {
    std::vector<uint64_t> indexes(7, 0);
    indexes[3] = bad;
    const auto average = evaluate(challenge, Solution{indexes});
    ASSERT_FALSE(average) << bad;
    EXPECT_EQ(average.error().message(), "Invalid index in solution");
    EXPECT_FALSE(average.error().has_source());
  }
  // 699 is the last valid index, so together with the refused 700 this fixes the limit exactly.
  EXPECT_TRUE(evaluate(challenge, Solution{std::vector<uint64_t>(7, 699)}));
}

TEST_F(EvaluateTest, KernelVerdicts) {
  const Challenge challenge = generate(100);
  auto forced = load_image(FORCED_VERDICT_IMAGE_PATH);
  struct Case {
    float total;
    uint32_t code;
    std::optional<float> average;
    const char* message;
  };
  // A total of 50 over 100 queries gives 0.5, and a huge total is still a success when the code is
  // 0. With a nonzero code the total is ignored. The last case also checks that the code is
  // printed as unsigned, not as -1.
  for (const Case c : {Case{50.0f, 0, 0.5f, ""}, Case{1e30f, 0, 1e30f / 100.0f, ""},
                       Case{50.0f, 1, std::nullopt, "Invalid index in solution"},
                       Case{50.0f, 7, std::nullopt, "Unknown error code: 7"},
                       Case{50.0f, UINT32_MAX, std::nullopt, "Unknown error code: 4294967295"}}) {
    set_module_global(forced, "forced_total", c.total);
    set_module_global(forced, "forced_error_code", c.code);
    const auto average = evaluate_average_distance(
        challenge, Solution{std::vector<uint64_t>(100, 0)}, forced.clone(), stream.clone());
    if (c.average) {
      ASSERT_TRUE(average) << message_of(average);
      EXPECT_EQ(*average, *c.average);
    } else {
      ASSERT_FALSE(average) << c.code;
      EXPECT_EQ(average.error().message(), c.message);
      EXPECT_FALSE(average.error().has_source());
    }
  }
}

// Every driver call evaluation makes, failed in turn: exactly that error
// comes back, and nothing made for the evaluation stays.
TEST_F(EvaluateTest, EachDriverCallFailedInTurn) {
  const Challenge challenge = generate(7);
  const Solution solution{std::vector<uint64_t>(7, 1)};
  const auto run = [&]() -> rt::Result<void> {
    const auto average = evaluate(challenge, solution);
    if (!average) return std::unexpected(average.error());
    return {};
  };
  subdrv_call_log_clear();
  ASSERT_TRUE(run());
  const auto calls = call_log();
  // Guards against a short or empty log, with which the loop over failures would pass while
  // testing almost nothing.
  ASSERT_GT(calls.size(), 10u);
  expect_each_driver_call_failed_in_turn(calls, run);
}

}  // namespace
}  // namespace vector_search
