/*
 * Runs kernels of the test image through the driver's launch, module and occupancy calls and
 * compares the memory they wrote or the result codes that came back. Kernels come from the module
 * the fixture holds, and the module test loads the same image a second time from bytes to show
 * that the two loads share no state. Launch arguments travel as an array of pointers to values, in
 * the kernel's own order. Steps within a test build on each other: budgets, raised limits and
 * unloaded handles carry over to the lines below.
 */
#include <fstream>
#include <iterator>

#include "driver_fixture.hpp"

namespace {

TEST_F(DriverTest, LaunchRunsEveryThreadOfTheGrid) {
  // 3 x 2 blocks of 8 x 4 threads = 192 threads; n stops short of them all.
  const uint32_t n = 150, value = 0xC0FFEE;
  CUdeviceptr out = alloc(192 * 4);
  // Zeroing comes first, so words 150 to 191 show that threads at or past n wrote nothing.
  ASSERT_EQ(cuMemsetD32_v2(out, 0, 192), CUDA_SUCCESS);
  void* params[] = {const_cast<uint32_t*>(&n), const_cast<uint32_t*>(&value), &out};
  ASSERT_EQ(cuLaunchKernel(kernel("fill_u32"), 3, 2, 1, 8, 4, 1, 0, nullptr, params, nullptr), CUDA_SUCCESS);
  const auto got = read<uint32_t>(out, 192);
  std::vector<uint32_t> want(192, 0);
  std::fill_n(want.begin(), n, value);
  EXPECT_EQ(got, want);
  ASSERT_EQ(cuMemFree_v2(out), CUDA_SUCCESS);
}

TEST_F(DriverTest, LaunchRejectsBadShapesAndMissingParameters) {
  CUfunction fill = kernel("fill_u32");
  const uint32_t n = 1, value = 1;
  CUdeviceptr out = alloc(4);
  void* params[] = {const_cast<uint32_t*>(&n), const_cast<uint32_t*>(&value), &out};
  struct Case {
    const char* what;
    // Each row breaks one rule. 32 x 33 is 1056 threads although both sides are in range alone,
    // while block z 65 has only 65 threads and fails on its dimension.
    unsigned grid[3], block[3];
    void** params;
  } cases[] = {
      {"zero grid", {0, 1, 1}, {1, 1, 1}, params},
      {"zero block", {1, 1, 1}, {1, 0, 1}, params},
      {"1025 threads", {1, 1, 1}, {1025, 1, 1}, params},
      {"32 x 33 threads", {1, 1, 1}, {32, 33, 1}, params},
      {"block z 65", {1, 1, 1}, {1, 1, 65}, params},
      {"grid y 65536", {1, 65536, 1}, {1, 1, 1}, params},
      {"no parameters", {1, 1, 1}, {1, 1, 1}, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cuLaunchKernel(fill, c.grid[0], c.grid[1], c.grid[2], c.block[0], c.block[1], c.block[2], 0, nullptr,
                             c.params, nullptr),
              CUDA_ERROR_INVALID_VALUE)
        << c.what;
  }
  // 1024 threads in one block is the accepted side of the 1025 case above.
  EXPECT_EQ(cuLaunchKernel(kernel("empty_kernel"), 1, 1, 1, 1024, 1, 1, 0, nullptr, nullptr, nullptr), CUDA_SUCCESS)
      << "a kernel without parameters needs none";
  EXPECT_EQ(cuLaunchKernel(fill, 1, 1, 1, 1, 1, 1, 64 * 1024, nullptr, params, nullptr), CUDA_ERROR_INVALID_VALUE)
      << "more dynamic shared memory than allowed";
  // The limit belongs to the function: the same 64 KiB launch is refused before this call and
  // accepted after it.
  ASSERT_EQ(cuFuncSetAttribute(fill, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, 64 * 1024), CUDA_SUCCESS);
  EXPECT_EQ(cuLaunchKernel(fill, 1, 1, 1, 1, 1, 1, 64 * 1024, nullptr, params, nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuMemFree_v2(out), CUDA_SUCCESS);
}

// The bytes go to cuModuleLoadData without a length, so the loader has to find the image's extent
// from its contents.
std::vector<char> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(DriverTest, ModulesLoadFromPathOrBytesWithTheirOwnGlobals) {
  CUfunction from_path = kernel("finalize_kernel");
  const std::vector<char> image = file_bytes(TEST_IMAGE_PATH);
  CUmodule second = nullptr;
  ASSERT_EQ(cuModuleLoadData(&second, image.data()), CUDA_SUCCESS);
  CUfunction from_bytes = nullptr;
  ASSERT_EQ(cuModuleGetFunction(&from_bytes, second, "finalize_kernel"), CUDA_SUCCESS);
  CUfunction missing = nullptr;
  EXPECT_EQ(cuModuleGetFunction(&missing, second, "no_such_kernel"), CUDA_ERROR_NOT_FOUND);

  CUdeviceptr budget_first = 0, budget_second = 0;
  size_t bytes = 0;
  ASSERT_EQ(cuModuleGetGlobal_v2(&budget_first, &bytes, module, "fuel_budget"), CUDA_SUCCESS);
  EXPECT_EQ(bytes, 8u);
  ASSERT_EQ(cuModuleGetGlobal_v2(&budget_second, nullptr, second, "fuel_budget"), CUDA_SUCCESS);
  EXPECT_NE(budget_first, budget_second) << "each load has its own globals";
  // The initial value is all ones, the largest 64-bit number, so taking 1000 from this copy later
  // cannot exhaust it.
  EXPECT_EQ(read<uint64_t>(budget_second, 1)[0], ~uint64_t{0});
  const uint64_t budget = 100;
  ASSERT_EQ(cuMemcpyHtoD_v2(budget_first, &budget, 8), CUDA_SUCCESS);

  // fuel_taken, spare_word, fuel_exhausted
  CUdeviceptr words = alloc(24);
  // Three 8-byte words at offsets 0, 8 and 16, which is why one read of `words` gives the spare
  // budget in got[1] and the exhausted flag in got[2].
  CUdeviceptr taken = words, spare = words + 8, exhausted = words + 16;
  void* params[] = {&taken, &spare, &exhausted};
  struct Step {
    uint64_t take, exhausted, budget_after;
  } steps[] = {{60, 0, 40}, {40, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  // The budget of 100 carries over from step to step, so their order matters: 60 leaves 40, 40
  // leaves exactly 0 without exhaustion, 1 more sets the flag, and 0 taken from 0 clears it again.
  for (const Step& s : steps) {
    ASSERT_EQ(cuMemcpyHtoD_v2(taken, &s.take, 8), CUDA_SUCCESS);
    ASSERT_EQ(launch(from_path, nullptr, {params[0], params[1], params[2]}), CUDA_SUCCESS);
    const auto got = read<uint64_t>(words, 3);
    EXPECT_EQ(got[2], s.exhausted) << "taking " << s.take;
    EXPECT_EQ(got[1], s.budget_after) << "taking " << s.take;
  }
  // The first module's budget is 0 by now, so 1000 would be flagged if both loads used one
  // variable.
  uint64_t take = 1000;
  ASSERT_EQ(cuMemcpyHtoD_v2(taken, &take, 8), CUDA_SUCCESS);
  ASSERT_EQ(launch(from_bytes, nullptr, {params[0], params[1], params[2]}), CUDA_SUCCESS);
  EXPECT_EQ(read<uint64_t>(exhausted, 1)[0], 0u) << "the second module's budget is untouched";

  ASSERT_EQ(cuModuleUnload(second), CUDA_SUCCESS);
  EXPECT_EQ(cuModuleGetFunction(&missing, second, "finalize_kernel"), CUDA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(launch(from_bytes, nullptr, {params[0], params[1], params[2]}), CUDA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(cuMemcpyHtoD_v2(budget_second, &take, 8), CUDA_ERROR_INVALID_VALUE) << "a global of an unloaded module";
  ASSERT_EQ(cuMemFree_v2(words), CUDA_SUCCESS);
}

// PTX modules: ptx_module_test.cpp.
TEST_F(DriverTest, WhatIsNoModuleIsRefused) {
  CUmodule m = nullptr;
  EXPECT_EQ(cuModuleLoadData(&m, "not a module"), CUDA_ERROR_INVALID_IMAGE);
  EXPECT_EQ(cuModuleLoad(&m, "/nonexistent/kernels.so"), CUDA_ERROR_FILE_NOT_FOUND);
  // This file exists and can be read, so the refusal is about its contents, unlike the missing
  // path above.
  EXPECT_EQ(cuModuleLoad(&m, "/proc/self/status"), CUDA_ERROR_INVALID_IMAGE);
  EXPECT_EQ(m, nullptr);
}

// Shared memory a block needs at a given size, 64 bytes per thread: 512 threads ask for 32 KiB.
size_t shared_for_block(int block_size) { return static_cast<size_t>(block_size) * 64; }

TEST_F(DriverTest, OccupancyAnswersFollowThreadAndSharedMemoryLimits) {
  CUfunction f = kernel("fill_u32");
  int blocks = 0, min_grid = 0, block_size = 0;
  ASSERT_EQ(cuOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, f, 256, 0), CUDA_SUCCESS);
  EXPECT_EQ(blocks, 8);  // 2048 threads per multiprocessor
  // Threads alone would allow 8 blocks, but 164 / 48 rounds down to 3, and the smaller answer
  // counts.
  ASSERT_EQ(cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, f, 256, 48 * 1024, 0), CUDA_SUCCESS);
  EXPECT_EQ(blocks, 3);  // 164 KiB of shared memory per multiprocessor
  ASSERT_EQ(cuOccupancyMaxPotentialBlockSize(&min_grid, &block_size, f, nullptr, 0, 0), CUDA_SUCCESS);
  EXPECT_EQ(block_size, 1024);
  // Two blocks of 1024 threads fill the 2048 threads of one multiprocessor; the other factor is
  // the number of multiprocessors.
  EXPECT_EQ(min_grid, 2 * 108);
  ASSERT_EQ(cuOccupancyMaxPotentialBlockSizeWithFlags(&min_grid, &block_size, f, shared_for_block, 0, 512, 0),
            CUDA_SUCCESS);
  EXPECT_LE(block_size, 512);
  EXPECT_GT(block_size, 0);
  size_t shared = 0;
  // 164 KiB split over 4 blocks is 41 KiB each; their 4 x 256 threads stay within the 2048.
  ASSERT_EQ(cuOccupancyAvailableDynamicSMemPerBlock(&shared, f, 4, 256), CUDA_SUCCESS);
  EXPECT_EQ(shared, 41u * 1024);
  EXPECT_EQ(cuOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, f, 0, 0), CUDA_ERROR_INVALID_VALUE);
}

TEST_F(DriverTest, UnloadWaitsForQueuedLaunchesOfTheModule) {
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  // The sleep keeps the stream busy, so the kernel behind it is still queued when the module is
  // unloaded.
  ASSERT_EQ(sleep_on(stream, 30), CUDA_SUCCESS);
  ASSERT_EQ(launch(kernel("empty_kernel"), stream, {}), CUDA_SUCCESS);
  ASSERT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
  // The fixture's handle must not go on naming a module that is already unloaded.
  module = nullptr;
  EXPECT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS) << "the queued kernels still ran";
  EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
}

}  // namespace
