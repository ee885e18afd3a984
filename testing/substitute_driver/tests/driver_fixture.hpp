// A test fixture with a freshly reset substitute driver, an initialised
// device 0 whose primary context is current, and helpers for the test image.
// Tear-down checks that the test left nothing alive in the driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "control.h"
#include "driver_api.hpp"
#include "substitute_control/live_objects.hpp"

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The argument 1 forces the reset, so retains left by an earlier test cannot block it.
    ASSERT_EQ(subdrv_reset(1), 0);
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDevicePrimaryCtxRetain(&context, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxSetCurrent(context), CUDA_SUCCESS);
  }

  void TearDown() override {
    // Unloading needs the context that is still current, so it comes before the release; the check
    // for live objects comes last, when nothing should remain.
    if (module != nullptr) EXPECT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
    EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
    EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_SUCCESS);
    EXPECT_TRUE(substitute_control::nothing_live());
    subdrv_reset(1);
  }

  // Loads the test image on the first call and reuses it afterwards, so a test that asks for no
  // kernel has no module.
  CUfunction kernel(const char* name) {
    if (module == nullptr) EXPECT_EQ(cuModuleLoad(&module, TEST_IMAGE_PATH), CUDA_SUCCESS);
    CUfunction f = nullptr;
    EXPECT_EQ(cuModuleGetFunction(&f, module, name), CUDA_SUCCESS) << name;
    return f;
  }

  CUresult launch(CUfunction f, CUstream stream, std::vector<void*> params, unsigned grid = 1, unsigned block = 1) {
    return cuLaunchKernel(f, grid, 1, 1, block, 1, 1, 0, stream, params.empty() ? nullptr : params.data(), nullptr);
  }

  // `ms` may be a local because cuLaunchKernel copies the parameter values before it returns.
  CUresult sleep_on(CUstream stream, uint32_t ms) { return launch(kernel("sleep_ms"), stream, {&ms}); }

  CUdeviceptr alloc(size_t bytes) {
    CUdeviceptr p = 0;
    EXPECT_EQ(cuMemAlloc_v2(&p, bytes), CUDA_SUCCESS);
    return p;
  }

  template <class T>
  std::vector<T> read(CUdeviceptr from, size_t n) {
    std::vector<T> out(n);
    EXPECT_EQ(cuMemcpyDtoH_v2(out.data(), from, n * sizeof(T)), CUDA_SUCCESS);
    return out;
  }

  // A test that destroys the context must leave a retained, current one here for the tear-down.
  CUcontext context = nullptr;
  // Null means that nothing is to be unloaded.
  CUmodule module = nullptr;
};
