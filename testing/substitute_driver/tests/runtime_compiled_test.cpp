// Run-time compilation end to end: a kernel with shared memory and
// __syncthreads() compiled by NVRTC 12.6 through our binding, its PTX loaded
// by the substitute driver and run.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "driver_fixture.hpp"
#include "nuvex/nvrtc/program.hpp"

namespace {

// Each block sums its part of `in` by halving in shared memory.
constexpr const char* kSource = R"(
extern "C" __global__ void block_sums(const unsigned* in, unsigned* out) {
  __shared__ unsigned partial[256];
  const unsigned t = threadIdx.x;
  partial[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();
  for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (t < stride) partial[t] += partial[t + stride];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = partial[0];
}
)";

using RuntimeCompiledTest = DriverTest;

TEST_F(RuntimeCompiledTest, ASharedMemoryReductionFromNvrtcRunsOnTheSubstitute) {
  auto program = nuvex::nvrtc::NvrtcProgram::create(kSource, "block_sums.cu");
  ASSERT_TRUE(program) << program.error().to_string();
  auto compiled = program->compile({"--gpu-architecture=compute_80"});
  ASSERT_TRUE(compiled) << compiled.error().to_string();
  auto ptx = program->ptx();
  ASSERT_TRUE(ptx);

  ASSERT_EQ(cuModuleLoadData(&module, ptx->c_str()), CUDA_SUCCESS);
  CUfunction f = nullptr;
  ASSERT_EQ(cuModuleGetFunction(&f, module, "block_sums"), CUDA_SUCCESS);
  int shared = 0;
  ASSERT_EQ(cuFuncGetAttribute(&shared, CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES, f), CUDA_SUCCESS);
  EXPECT_EQ(shared, 1024);

  // Block sizes that halve evenly; each block sums its own run of values.
  for (unsigned threads : {2u, 64u, 256u}) {
    SCOPED_TRACE(threads);
    const unsigned blocks = 5, n = threads * blocks;
    std::vector<unsigned> input(n);
    for (unsigned i = 0; i < n; ++i) input[i] = i * i + 3;
    CUdeviceptr in = alloc(n * 4), out = alloc(blocks * 4);
    ASSERT_EQ(cuMemcpyHtoD_v2(in, input.data(), n * 4), CUDA_SUCCESS);
    ASSERT_EQ(launch(f, nullptr, {&in, &out}, blocks, threads), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
    std::vector<unsigned> expected(blocks);
    for (unsigned b = 0; b < blocks; ++b) {
      expected[b] = std::accumulate(input.begin() + b * threads, input.begin() + (b + 1) * threads, 0u);
    }
    EXPECT_EQ(read<unsigned>(out, blocks), expected);
    ASSERT_EQ(cuMemFree_v2(in), CUDA_SUCCESS);
    ASSERT_EQ(cuMemFree_v2(out), CUDA_SUCCESS);
  }
}

}  // namespace
