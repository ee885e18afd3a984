// A test fixture with a freshly reset substitute driver, an initialised
// device 0 whose primary context is current, and helpers for the test image.
// Tear-down checks that the test left nothing alive in the driver.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "control.h"
#include "driver_api.hpp"
#include "substitute_control/live_objects.hpp"

// Whether a sanitizer's runtime, which handles signals too, runs the tests.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
inline constexpr bool kThreadSanitized = false;
#endif

// Whether the tests run under an emulator (the cross tree's qemu).
#if defined(SUBDRV_TESTS_EMULATED)
inline constexpr bool kEmulated = true;
#else
inline constexpr bool kEmulated = false;
#endif

// ThreadSanitizer's runtime defers and re-delivers signals through its own
// handler; a long jump out of a kernel's SIGSEGV through it sometimes ends
// the process instead (seen about once in three runs). The native and
// AddressSanitizer trees run these tests.
#define SKIP_KERNEL_FAULTS_UNDER_THREAD_SANITIZER()                                        \
  if (kThreadSanitized) GTEST_SKIP() << "kernel faults are not caught reliably under "     \
                                        "ThreadSanitizer's signal handling"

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

  CUstream new_stream(unsigned flags = CU_STREAM_NON_BLOCKING) {
    CUstream s = nullptr;
    EXPECT_EQ(cuStreamCreate(&s, flags), CUDA_SUCCESS);
    return s;
  }


  // What the log says about the device work of the calls so far.
  std::string logged_fault() {
    for (size_t i = subdrv_call_log_size(); i-- > 0;) {
      SubdrvCall call{};
      subdrv_call_log_entry(i, &call);
      if (call.fault != nullptr) return call.fault;
    }
    return "";
  }

  // A faulted context stays faulted until it is destroyed: release it and
  // start over with a new one. What it took with it is no leak here.
  void replace_context() {
    ASSERT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDevicePrimaryCtxRetain(&context, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxSetCurrent(context), CUDA_SUCCESS);
    module = nullptr;
    subdrv_clear_reclaimed();
  }

  // A test that destroys the context must leave a retained, current one here for the tear-down.
  CUcontext context = nullptr;
  // Null means that nothing is to be unloaded.
  CUmodule module = nullptr;
};
