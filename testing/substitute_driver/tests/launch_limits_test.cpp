// Launch shapes and function attributes are checked against the device's
// attributes in force (as the control interface sets them), not against
// those of the default device.
#include "driver_fixture.hpp"

namespace {

// A default Shape is a launch of one thread without dynamic shared memory, so a table row spells
// out just the field under test.
struct Shape {
  unsigned grid[3] = {1, 1, 1};
  unsigned block[3] = {1, 1, 1};
  unsigned shared_mem_bytes = 0;
};

class LaunchLimitsTest : public DriverTest {
 protected:
  // Returns the launch's own result so that callers can compare refusals. It uses the null stream
  // and passes no parameters, which suits empty_kernel.
  CUresult launch_shape(const Shape& s) {
    return cuLaunchKernel(kernel("empty_kernel"), s.grid[0], s.grid[1], s.grid[2], s.block[0], s.block[1], s.block[2],
                          s.shared_mem_bytes, nullptr, nullptr, nullptr);
  }

  // Sets `attribute` of device 0 to `value` for the scope of the guard.
  struct AttributeSetting {
    // The old value is read before the override, because the destructor needs it. The checks are
    // EXPECTs since a constructor cannot use gtest's ASSERT macros.
    AttributeSetting(int attribute, int value) : attribute(attribute) {
      EXPECT_EQ(cuDeviceGetAttribute(&previous, static_cast<CUdevice_attribute>(attribute), 0), CUDA_SUCCESS);
      EXPECT_EQ(subdrv_set_device_attribute(0, attribute, value), 0);
    }
    // Restoring here also covers a test that leaves early through a failed ASSERT.
    ~AttributeSetting() { subdrv_set_device_attribute(0, attribute, previous); }
    int attribute;
    int previous = 0;
  };
};

TEST_F(LaunchLimitsTest, ALaunchBeyondAnAttributeInForceIsRefused) {
  struct Limit {
    const char* what;
    int attribute, value;
    // The two shapes bracket the limit. With 128 threads allowed, 128 x 1 x 1 passes while 16 x 16
    // = 256 is refused for its product. In the register row, 256 threads x 32 = 8192 just fits and
    // 257 x 32 = 8224 does not, which has its own error code.
    Shape at_limit, beyond;
    CUresult refusal;
  } limits[] = {
      {"max threads per block", 1, 128, {.block = {128, 1, 1}}, {.block = {16, 16, 1}}, CUDA_ERROR_INVALID_VALUE},
      {"max block dim x", 2, 100, {.block = {100, 1, 1}}, {.block = {101, 1, 1}}, CUDA_ERROR_INVALID_VALUE},
      {"max block dim y", 3, 8, {.block = {1, 8, 1}}, {.block = {1, 9, 1}}, CUDA_ERROR_INVALID_VALUE},
      {"max block dim z", 4, 4, {.block = {1, 1, 4}}, {.block = {1, 1, 5}}, CUDA_ERROR_INVALID_VALUE},
      {"max grid dim x", 5, 100, {.grid = {100, 1, 1}}, {.grid = {200, 1, 1}}, CUDA_ERROR_INVALID_VALUE},
      {"max grid dim y", 6, 10, {.grid = {1, 10, 1}}, {.grid = {1, 11, 1}}, CUDA_ERROR_INVALID_VALUE},
      {"max grid dim z", 7, 10, {.grid = {1, 1, 10}}, {.grid = {1, 1, 11}}, CUDA_ERROR_INVALID_VALUE},
      {"shared memory per block", 8, 1024, {.shared_mem_bytes = 1024}, {.shared_mem_bytes = 1025},
       CUDA_ERROR_INVALID_VALUE},
      // 32 registers per thread
      {"registers per block", 12, 8192, {.block = {256, 1, 1}}, {.block = {257, 1, 1}},
       CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES},
  };
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.what);
    // Lives for one iteration, so the previous row's limit is back in force before the next is
    // lowered.
    AttributeSetting setting(l.attribute, l.value);
    EXPECT_EQ(launch_shape(l.at_limit), CUDA_SUCCESS);
    EXPECT_EQ(launch_shape(l.beyond), l.refusal);
  }
  // Launches are asynchronous, so this waits for the accepted ones and would report a failure
  // while they ran.
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
}

TEST_F(LaunchLimitsTest, DynamicSharedMemoryOptsInUpToTheDevicesOptInLimit) {
  AttributeSetting opt_in(97, 64 * 1024);  // shared memory per block, opt-in
  CUfunction f = kernel("empty_kernel");
  int value = 0;
  ASSERT_EQ(cuFuncGetAttribute(&value, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, f), CUDA_SUCCESS);
  EXPECT_EQ(value, 48 * 1024) << "the device's shared memory per block until the function opts in";
  EXPECT_EQ(cuFuncSetAttribute(f, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, 64 * 1024 + 1),
            CUDA_ERROR_INVALID_VALUE);
  ASSERT_EQ(cuFuncSetAttribute(f, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, 64 * 1024), CUDA_SUCCESS);
  // 64 KiB is above the 48 KiB default, so this depends on the attribute set on f. launch_shape
  // looks the kernel up by name again, and that lookup must yield the same function.
  EXPECT_EQ(launch_shape({.shared_mem_bytes = 64 * 1024}), CUDA_SUCCESS);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
}

TEST_F(LaunchLimitsTest, FunctionAttributesAndOccupancyFollowTheDevicesAttributes) {
  CUfunction f = kernel("empty_kernel");
  int value = 0, blocks = 0;
  {
    AttributeSetting threads(1, 256);  // max threads per block
    ASSERT_EQ(cuFuncGetAttribute(&value, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, f), CUDA_SUCCESS);
    EXPECT_EQ(value, 256);
    // A block of 512 threads exceeds the 256 in force, yet the query succeeds and reports zero
    // blocks instead of an error.
    EXPECT_EQ(cuOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, f, 512, 0), CUDA_SUCCESS);
    EXPECT_EQ(blocks, 0) << "a block larger than the device allows never fits";
  }
  {
    AttributeSetting per_multiprocessor(39, 1024);  // max threads per multiprocessor
    ASSERT_EQ(cuOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, f, 256, 0), CUDA_SUCCESS);
    // 1024 threads / 256 per block = 4.
    EXPECT_EQ(blocks, 4);
  }
  {
    AttributeSetting shared(81, 64 * 1024);  // shared memory per multiprocessor
    ASSERT_EQ(cuOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, f, 32, 16 * 1024), CUDA_SUCCESS);
    // 64 KiB / 16 KiB = 4. Blocks of just 32 threads keep the thread count from being the tighter
    // limit.
    EXPECT_EQ(blocks, 4);
  }
}

}  // namespace
