// The owning cuBLAS and cuBLASLt objects over the substitute driver: the
// cuBLASLt workspace (size by compute capability, device-memory tracking and
// its limit), and handle creation against NVIDIA's libraries, which without a
// GPU must fail with their own status and give back all they took.
#include <gtest/gtest.h>

#include <variant>

#include "nuvex/cublas/safe.hpp"
#include "nuvex/cublaslt/safe.hpp"
#include "nuvex/layer_counters.hpp"
#include "safe_fixture.hpp"

namespace nuvex::testing {
namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

class BlasHandlesTest : public SafeTest {
 protected:
  void set_compute_capability_major(int major) {
    ASSERT_EQ(subdrv_set_device_attribute(-1, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, major), 0);
  }
};

TEST_F(BlasHandlesTest, WorkspaceIs4MiBBelowComputeCapability9And32MiBFrom9) {
  struct Case {
    int major;
    std::size_t bytes;
  };
  for (const Case& c : {Case{7, 4 * mebibyte}, Case{8, 4 * mebibyte}, Case{9, 32 * mebibyte}, Case{10, 32 * mebibyte}}) {
    SCOPED_TRACE(c.major);
    set_compute_capability_major(c.major);
    Share<CudaStream> stream = default_stream(ctx());
    const size_t mark = subdrv_call_log_size();
    auto workspace = cublaslt::allocate_workspace(stream);
    ASSERT_TRUE(workspace.has_value()) << workspace.error().to_string();
    EXPECT_EQ(workspace->len(), c.bytes);
    const auto allocations = calls_of(mark, "cuMemAllocAsync");
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].args[0], c.bytes);
  }
}

TEST_F(BlasHandlesTest, WorkspaceCountsInDeviceMemoryTracking) {
  set_compute_capability_major(9);
  ctx()->enable_memory_tracking(0);
  const uint64_t exported_before = __nuvex_device_memory_used;
  {
    auto workspace = cublaslt::allocate_workspace(default_stream(ctx()));
    ASSERT_TRUE(workspace.has_value());
    EXPECT_EQ(ctx()->device_memory_used.read(), 32 * mebibyte);
    EXPECT_EQ(__nuvex_device_memory_used - exported_before, 32 * mebibyte);
  }
  EXPECT_EQ(ctx()->device_memory_used.read(), 0u);
  EXPECT_EQ(__nuvex_device_memory_used, exported_before);
}

TEST_F(BlasHandlesTest, WorkspacePastTheDeviceMemoryLimitEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  set_compute_capability_major(8);
  ctx()->enable_memory_tracking(4 * mebibyte);
  Share<CudaStream> stream = default_stream(ctx());
  {
    auto exact = cublaslt::allocate_workspace(stream);  // exactly the limit
    ASSERT_TRUE(exact.has_value());
  }
  auto first = alloc<uint8_t>(stream, 1);
  ASSERT_TRUE(first.has_value());
  // The forked child queries the driver before it exits: the driver's worker
  // must not hold its locks at the fork.
  wait_for_queued_work();
  EXPECT_EXIT(static_cast<void>(cublaslt::allocate_workspace(stream)), ::testing::ExitedWithCode(82), "^$");
}

TEST_F(BlasHandlesTest, FailedComputeCapabilityQueryAllocatesNothing) {
  Share<CudaStream> stream = default_stream(ctx());
  const size_t mark = subdrv_call_log_size();
  subdrv_fail_call("cuDeviceGetAttribute", 1, 1, injected_code);
  auto workspace = cublaslt::allocate_workspace(stream);
  ASSERT_FALSE(workspace.has_value());
  EXPECT_EQ(workspace.error().code, injected_code);
  EXPECT_TRUE(calls_of(mark, "cuMemAllocAsync").empty());
}

// The library's failure comes back as its status; the workspace it was
// given is released and uncounted again.
TEST_F(BlasHandlesTest, FailedHandlesGiveBackWhatTheyTook) {
  ctx()->enable_memory_tracking(0);
  Share<CudaStream> stream = default_stream(ctx());
  (void)layer_counters::take_fuel_used();

  auto blas = cublas::CudaBlas::create(stream);
  ASSERT_FALSE(blas.has_value());
  ASSERT_TRUE(std::holds_alternative<cublas::CublasError>(blas.error()));
  EXPECT_EQ(std::get<cublas::CublasError>(blas.error()).code, cublas::CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(layer_counters::take_fuel_used(), 5u);

  auto lt = cublaslt::CudaBlasLT::create(stream);
  ASSERT_FALSE(lt.has_value());
  ASSERT_TRUE(std::holds_alternative<cublaslt::CublasLtError>(lt.error()));
  EXPECT_EQ(std::get<cublaslt::CublasLtError>(lt.error()).code, cublas::CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(layer_counters::take_fuel_used(), 0u);
  EXPECT_EQ(ctx()->device_memory_used.read(), 0u);
  stream.reset();
  wait_for_queued_work();
  SubdrvLiveCounts live{};
  subdrv_live_counts(&live);
  EXPECT_EQ(live.device_allocations, 0u);
}

}  // namespace
}  // namespace nuvex::testing
