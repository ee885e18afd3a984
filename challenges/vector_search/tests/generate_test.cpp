// Instance generation on the substitute driver with the CPU image of the
// vector-search kernels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "image_launch.h"
#include "nuvex/layer_counters.hpp"
#include "vector_search/cluster_count.hpp"
#include "vector_search/generate.hpp"

namespace vector_search {
namespace {

using testing::call_log;
using testing::driver_code;
using testing::GpuTest;
using testing::is_allocation;
using testing::launch_param;
using ::testing::HasSubstr;

constexpr Seed zero_seed{};

// Gives a second seed that differs from zero_seed, so tests can check that the seed affects the
// result.
Seed counting_seed() {
  Seed seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
  return seed;
}

template <class T>
std::vector<T> read_back(const nuvex::Share<nuvex::CudaStream>& stream,
                         const nuvex::CudaSlice<T>& buffer) {
  // A failed copy is reported here without stopping the test, and the empty vector returned then
  // stands in for the data so that the error result is not dereferenced.
  auto host = nuvex::memcpy_dtov<T>(stream, buffer);
  EXPECT_TRUE(host);
  return host ? std::move(*host) : std::vector<T>{};
}

std::string message_of(const rt::Result<Challenge>& result) {
  return result ? "(success)" : result.error().message();
}

using GenerateTest = GpuTest;

// The device work as a readable trace: lookups, allocations and copies named
// by the buffer they make, launches by kernel, frees by buffer.
std::vector<std::string> device_trace(const std::vector<SubdrvCall>& calls,
                                      const std::vector<std::string>& buffer_names) {
  std::vector<std::string> trace;
  std::map<uint64_t, std::string> buffer_at;
  // Buffers get their names purely from allocation order, so buffer_names must follow the order in
  // which generation allocates. Allocations past the end of the list show up as "extra" and break
  // the expected trace.
  size_t allocations = 0;
  for (const SubdrvCall& call : calls) {
    const std::string_view name = call.entry_point;
    const auto buffer = [&](uint64_t address) {
      auto found = buffer_at.find(address);
      // A "?" marks an address that was not allocated within this log, for instance a buffer made
      // before the log was cleared.
      return found == buffer_at.end() ? std::string("?") : found->second;
    };
    if (name == "cuModuleGetFunction") {
      trace.push_back("lookup");
    } else if (is_allocation(call)) {
      const std::string buffer_name =
          allocations < buffer_names.size() ? buffer_names[allocations] : "extra";
      ++allocations;
      // If the driver hands out an address again after a free, the newer name replaces the older
      // one, so later entries refer to the buffer living there at that point.
      buffer_at[call.out_value] = buffer_name;
      trace.push_back("alloc " + buffer_name + " " + std::to_string(call.args[0]));
    } else if (name == "cuMemsetD8Async") {
      trace.push_back("zero " + buffer(call.args[0]) + " " + std::to_string(call.args[2]));
    } else if (name == "cuMemcpyHtoDAsync_v2") {
      trace.push_back("upload " + buffer(call.args[0]) + " " + std::to_string(call.args[2]));
    } else if (name == "cuMemcpyDtoHAsync_v2") {
      // For a download the device address is the second argument, because the host destination
      // comes first; the byte count is third, as it is for uploads and zero fills.
      trace.push_back("download " + buffer(call.args[1]) + " " + std::to_string(call.args[2]));
    } else if (name == "cuLaunchKernel") {
      trace.push_back(std::string("launch ") + call.kernel_name);
    } else if (name == "cuStreamSynchronize") {
      trace.push_back("sync");
    } else if (name == "cuMemFreeAsync" || name == "cuMemFree_v2") {
      trace.push_back("free " + buffer(call.args[0]));
    }
  }
  return trace;
}

TEST_F(GenerateTest, DeviceWorkInOrderWithArgumentsAndLaunchShapes) {
  // 100 queries: a database of 10000 vectors (10 blocks) and 15 clusters.
  auto challenge = generate_instance(zero_seed, Track{100}, module.clone(), stream.clone());
  ASSERT_TRUE(challenge) << message_of(challenge);
  const auto calls = call_log();

  const std::vector<std::string> names = {"seed",   "cluster_vectors_a", "cluster_weights",
                                          "cluster_vectors_b", "cluster_bounds",
                                          "database_vectors",  "query_vectors"};
  // With 15 clusters of 250 floats, each cluster vector buffer takes 15 * 250 * 4 = 15000 bytes
  // and the weights take 15 * 4 = 60. The bounds take 64 bytes, which is 16 values, one more than
  // there are clusters. The database takes 10000 * 250 * 4 bytes. The host needs the downloaded
  // weights before it can upload the bounds, so the first kernel must finish before the second is
  // prepared. The database and query buffers are not freed because the challenge keeps them.
  EXPECT_THAT(device_trace(calls, names),
              ::testing::ElementsAreArray(std::vector<std::string>{
                  "lookup", "lookup",
                  "alloc seed 32", "upload seed 32",
                  "alloc cluster_vectors_a 15000", "zero cluster_vectors_a 15000",
                  "alloc cluster_weights 60", "zero cluster_weights 60",
                  "alloc cluster_vectors_b 15000", "zero cluster_vectors_b 15000",
                  "launch generate_clusters", "sync",
                  "download cluster_weights 60",
                  "alloc cluster_bounds 64", "upload cluster_bounds 64",
                  "alloc database_vectors 10000000", "zero database_vectors 10000000",
                  "alloc query_vectors 100000", "zero query_vectors 100000",
                  "launch generate_vectors", "sync",
                  "free cluster_bounds", "free cluster_vectors_b", "free cluster_weights",
                  "free cluster_vectors_a", "free seed"}));

  std::map<std::string, uint64_t> address;
  std::vector<uint64_t> functions;
  std::vector<const SubdrvCall*> launches;
  size_t allocations = 0;
  for (const SubdrvCall& call : calls) {
    // Pairs addresses with names in the same allocation order the trace used. The bound on
    // allocations keeps a surplus allocation from reading past the list.
    if (is_allocation(call) && allocations < names.size()) address[names[allocations++]] = call.out_value;
    if (std::string_view(call.entry_point) == "cuModuleGetFunction") functions.push_back(call.out_value);
    // The kernel name is set on launches and null on other calls. The stored pointers refer into
    // calls, which lives until the end of the test.
    if (call.kernel_name) launches.push_back(&call);
  }
  ASSERT_EQ(launches.size(), 2u);
  ASSERT_EQ(functions.size(), 2u);

  const SubdrvCall& clusters = *launches[0];
  // The handle launched must be the one the first lookup returned, so the two kernels cannot be
  // swapped unnoticed.
  EXPECT_EQ(clusters.args[0], functions[0]);
  EXPECT_EQ((std::vector<uint32_t>(clusters.grid, clusters.grid + 3)), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ((std::vector<uint32_t>(clusters.block, clusters.block + 3)), (std::vector<uint32_t>{1024, 1, 1}));
  EXPECT_EQ(clusters.shared_mem_bytes, 0u);
  ASSERT_EQ(clusters.param_count, 9u);
  EXPECT_EQ(launch_param<uint64_t>(clusters, 0), address["seed"]);
  // Floats are compared by bit pattern, so a constant that is off by a single rounding step fails.
  // In the two further down, 0x3E4CCCCD is 0.2f and 0x3D4CCCCD is 0.05f.
  EXPECT_EQ(std::bit_cast<uint32_t>(launch_param<float>(clusters, 1)), 0x40CE6F40u);
  EXPECT_EQ(launch_param<uint32_t>(clusters, 2), 250u);
  EXPECT_EQ(std::bit_cast<uint32_t>(launch_param<float>(clusters, 3)), 0x3E4CCCCDu);
  EXPECT_EQ(std::bit_cast<uint32_t>(launch_param<float>(clusters, 4)), 0x3D4CCCCDu);
  EXPECT_EQ(launch_param<uint32_t>(clusters, 5), 15u);
  EXPECT_EQ(launch_param<uint64_t>(clusters, 6), address["cluster_vectors_a"]);
  // The parameter order differs from the allocation order: cluster_vectors_b comes before the
  // weights here, but is allocated after them.
  EXPECT_EQ(launch_param<uint64_t>(clusters, 7), address["cluster_vectors_b"]);
  EXPECT_EQ(launch_param<uint64_t>(clusters, 8), address["cluster_weights"]);

  const SubdrvCall& vectors = *launches[1];
  EXPECT_EQ(vectors.args[0], functions[1]);
  // Ten blocks of 1024 threads give 10240, enough for 10000 vectors, whereas nine would give 9216.
  EXPECT_EQ((std::vector<uint32_t>(vectors.grid, vectors.grid + 3)), (std::vector<uint32_t>{10, 1, 1}));
  EXPECT_EQ((std::vector<uint32_t>(vectors.block, vectors.block + 3)), (std::vector<uint32_t>{1024, 1, 1}));
  EXPECT_EQ(vectors.shared_mem_bytes, 0u);
  ASSERT_EQ(vectors.param_count, 10u);
  // Both kernels read the same seed buffer, and this one also reads the cluster vectors the first
  // one wrote. Those buffers therefore have to stay allocated until the second launch has
  // finished.
  EXPECT_EQ(launch_param<uint64_t>(vectors, 0), address["seed"]);
  EXPECT_EQ(launch_param<uint32_t>(vectors, 1), 10000u);
  EXPECT_EQ(launch_param<uint32_t>(vectors, 2), 100u);
  EXPECT_EQ(launch_param<uint32_t>(vectors, 3), 250u);
  EXPECT_EQ(launch_param<uint32_t>(vectors, 4), 15u);
  EXPECT_EQ(launch_param<uint64_t>(vectors, 5), address["cluster_bounds"]);
  EXPECT_EQ(launch_param<uint64_t>(vectors, 6), address["cluster_vectors_a"]);
  EXPECT_EQ(launch_param<uint64_t>(vectors, 7), address["cluster_vectors_b"]);
  EXPECT_EQ(launch_param<uint64_t>(vectors, 8), address["database_vectors"]);
  EXPECT_EQ(launch_param<uint64_t>(vectors, 9), address["query_vectors"]);

  EXPECT_EQ(challenge->seed(), zero_seed);
  EXPECT_EQ(challenge->num_queries(), 100u);
  EXPECT_EQ(challenge->vector_dims(), 250u);
  EXPECT_EQ(challenge->database_size(), 10000u);
  EXPECT_EQ(challenge->database_vectors().device_ptr(), address["database_vectors"]);
  // The length counts floats, not bytes: 10000 * 250 = 2500000, against the 10000000 bytes in the
  // trace.
  EXPECT_EQ(challenge->database_vectors().len(), 2500000u);
  EXPECT_EQ(challenge->query_vectors().device_ptr(), address["query_vectors"]);
  EXPECT_EQ(challenge->query_vectors().len(), 25000u);
}

// The buffers are exactly what the kernels make from the inputs the host is
// supposed to hand them, cluster bounds included.
TEST_F(GenerateTest, BuffersMatchTheKernelsRunDirectly) {
  const Seed seed = counting_seed();
  auto challenge = generate_instance(seed, Track{7}, module.clone(), stream.clone());
  ASSERT_TRUE(challenge) << message_of(challenge);

  vector_search_image::LoadedImage image;
  // 700 is the database size for seven queries. Seed, query count and cluster count must all agree
  // with the host's, or the two runs would produce different data.
  vector_search_image::Instance expected(std::vector<uint8_t>(seed.begin(), seed.end()), 7,
                                         cluster_count(seed, 700));
  expected.generate_clusters(image, 1);
  expected.generate_vectors(image, 1);
  // The vectors are compared float by float with no tolerance, so the bounds computed by the host
  // have to lead to identical results.
  EXPECT_EQ(read_back(stream, challenge->database_vectors()), expected.database);
  EXPECT_EQ(read_back(stream, challenge->query_vectors()), expected.queries);
}

TEST_F(GenerateTest, SameSeedAndTrackGiveTheSameBuffers) {
  auto first = generate_instance(counting_seed(), Track{7}, module.clone(), stream.clone());
  auto second = generate_instance(counting_seed(), Track{7}, module.clone(), stream.clone());
  auto other = generate_instance(zero_seed, Track{7}, module.clone(), stream.clone());
  ASSERT_TRUE(first && second && other);
  const auto database = read_back(stream, first->database_vectors());
  EXPECT_EQ(database, read_back(stream, second->database_vectors()));
  EXPECT_EQ(read_back(stream, first->query_vectors()), read_back(stream, second->query_vectors()));
  EXPECT_NE(database, read_back(stream, other->database_vectors()));
  // Generation zero-fills its buffers before the kernels run, so two runs that wrote nothing would
  // also match each other. This rules that out, and an empty read-back fails here as well.
  EXPECT_NE(database, std::vector<float>(database.size(), 0.0f));
}

TEST_F(GenerateTest, RefusesTracksItCannotBuildBeforeAnyGpuWork) {
  // With 100 database vectors per query and 250 floats per vector, 171798 queries need 4294950000
  // floats, which still fits in 32 bits. One more query needs 4294975000, which does not.
  EXPECT_EQ(max_generated_queries, 171798u);
  struct Case {
    uint32_t num_queries;
    const char* why;
  };
  // Covers zero, the first count above the limit and two counts whose database size would wrap.
  // For example, 42949673 * 100 is 4294967300, which is 4 in 32-bit arithmetic, so a check made
  // after the multiplication would let it through.
  for (const Case c : {Case{0, "num_queries must be at least 1"},
                       Case{171799, "at most 171798 queries"},
                       Case{42949673, "at most 171798 queries"},
                       Case{UINT32_MAX, "at most 171798 queries"}}) {
    const auto challenge = generate_instance(zero_seed, Track{c.num_queries}, module.clone(), stream.clone());
    ASSERT_FALSE(challenge) << c.num_queries;
    EXPECT_THAT(challenge.error().message(), HasSubstr(c.why));
    EXPECT_FALSE(challenge.error().has_source());
    // An empty log shows that the refusal comes even before the kernel lookups, not merely before
    // the first allocation.
    EXPECT_EQ(subdrv_call_log_size(), 0u) << c.num_queries;
    EXPECT_EQ(module.share_count(), 1u);
    EXPECT_EQ(stream.share_count(), 1u);
  }
}

TEST_F(GenerateTest, MissingKernelFailsAtTheLookupBeforeAnyAllocation) {
  // This image has "evaluate_total_distance" only.
  auto other_module = load_image(FORCED_VERDICT_IMAGE_PATH);
  subdrv_call_log_clear();
  const auto challenge = generate_instance(zero_seed, Track{7}, other_module.clone(), stream.clone());
  ASSERT_FALSE(challenge);
  EXPECT_EQ(driver_code(challenge), CUDA_ERROR_NOT_FOUND);
  EXPECT_EQ(challenge.error().message(), nuvex::DriverError{CUDA_ERROR_NOT_FOUND}.to_string());
  // Device memory can be requested through either entry point, so both counts have to be zero.
  EXPECT_EQ(subdrv_call_log_count("cuMemAllocAsync") + subdrv_call_log_count("cuMemAlloc_v2"), 0u);
  EXPECT_EQ(other_module.share_count(), 1u);
}

TEST_F(GenerateTest, FailureReleasesEverythingNewestFirst) {
  // Makes the second launch, generate_vectors, fail. By then all seven buffers exist, so this is
  // the point at which cleanup has the most to release.
  ASSERT_EQ(subdrv_fail_call("cuLaunchKernel", 2, 1, CUDA_ERROR_LAUNCH_FAILED), 0);
  const auto challenge = generate_instance(zero_seed, Track{7}, module.clone(), stream.clone());
  ASSERT_FALSE(challenge);
  EXPECT_EQ(driver_code(challenge), CUDA_ERROR_LAUNCH_FAILED);
  std::vector<std::string> frees;
  for (const std::string& step :
       device_trace(call_log(), {"seed", "cluster_vectors_a", "cluster_weights", "cluster_vectors_b",
                                 "cluster_bounds", "database_vectors", "query_vectors"}))
    if (step.starts_with("free ")) frees.push_back(step.substr(5));
  // Unlike in a successful run, the database and query buffers are freed too, because no challenge
  // was returned to own them. The order is the exact reverse of allocation.
  EXPECT_EQ(frees, (std::vector<std::string>{"query_vectors", "database_vectors", "cluster_bounds",
                                             "cluster_vectors_b", "cluster_weights",
                                             "cluster_vectors_a", "seed"}));
  EXPECT_EQ(module.share_count(), 1u);
  EXPECT_EQ(stream.share_count(), 1u);
}

// Every driver call generation makes, failed in turn: the operation returns
// exactly that error and leaves nothing behind. A failure the GPU layer
// cannot return where it happens (a release) is parked in the context and
// comes back from its next operation instead.
TEST_F(GenerateTest, EachDriverCallFailedInTurn) {
  const auto run = [&]() -> rt::Result<void> {
    auto challenge = generate_instance(counting_seed(), Track{7}, module.clone(), stream.clone());
    if (!challenge) return std::unexpected(challenge.error());
    return {};  // the buffers' releases, when the challenge goes, are calls too
  };
  subdrv_call_log_clear();
  ASSERT_TRUE(run());
  const auto calls = call_log();
  // A nearly empty log would leave the loop below with few failures to inject, so a minimum length
  // is required first.
  ASSERT_GT(calls.size(), 20u);
  expect_each_driver_call_failed_in_turn(calls, run);
}

class FuelCheckedGenerateTest : public GpuTest {
 protected:
  // SetUp calls this after it has created the context, which the stream needs. The rest of the
  // fixture stays the same, so the tests differ from the plain ones just in the kind of stream.
  nuvex::Share<nuvex::CudaStream> make_stream() override { return nuvex::fuel_check_stream(context); }
  void TearDown() override {
    // The budget is written through the module, so this must come before the base class teardown,
    // which lets go of the module and also synchronizes the stream.
    set_module_global(module, "fuel_budget", UINT64_MAX);
    nuvex::layer_counters::take_fuel_used();
    GpuTest::TearDown();
  }
};

TEST_F(FuelCheckedGenerateTest, EveryLaunchIsFollowedByTheFuelCheck) {
  set_module_global(module, "fuel_budget", uint64_t{1000});
  subdrv_call_log_clear();
  // The 400 charged on the host stays below the budget of 1000, so both checks pass and generation
  // completes.
  nuvex::layer_counters::charge(400, 0);
  auto challenge = generate_instance(zero_seed, Track{7}, module.clone(), stream.clone());
  ASSERT_TRUE(challenge) << message_of(challenge);
  std::vector<std::string> kernels;
  for (const SubdrvCall& call : call_log())
    if (call.kernel_name) kernels.push_back(call.kernel_name);
  // The check runs as a kernel of its own after each of the two generation kernels, so the log
  // holds four launches, not two.
  EXPECT_EQ(kernels, (std::vector<std::string>{"generate_clusters", "finalize_kernel",
                                               "generate_vectors", "finalize_kernel"}));
  // The 400 charged beforehand must have been taken out of the host counter by the checks, not
  // left to be counted again later.
  EXPECT_EQ(__nuvex_fuel_used, 0u);
}

TEST_F(FuelCheckedGenerateTest, OutOfFuelSurfacesAsTheDriverError) {
  set_module_global(module, "fuel_budget", uint64_t{10});
  subdrv_call_log_clear();
  const testing::LiveState before = live_state();
  // Charging 11 against a budget of 10 exceeds it by one before any kernel runs, so the very first
  // check has to fail.
  nuvex::layer_counters::charge(11, 0);
  {
    const auto challenge = generate_instance(zero_seed, Track{7}, module.clone(), stream.clone());
    ASSERT_FALSE(challenge);
    EXPECT_EQ(driver_code(challenge), QEV_ERROR_OUT_OF_FUEL);
    EXPECT_EQ(challenge.error().message(), "DriverError(QEV_ERROR_OUT_OF_FUEL, \"ran out of fuel\")");
  }
  // Stopped at the first launch: the vectors were never made.
  EXPECT_EQ(subdrv_call_log_count("cuLaunchKernel"), 2u);
  ASSERT_TRUE(stream->synchronize());  // queued frees count until they run
  EXPECT_EQ(live_state(), before);
}

}  // namespace
}  // namespace vector_search
