/*
 * Tests the substitute driver's control interface together with the basic state rules of the
 * driver calls: initialisation, retain counts, injected failures, error texts, the call log, live
 * counts and exported symbols. Tests that need a ready context build on the fixture, while the two
 * plain tests start without it because they look at the driver before cuInit or at the library
 * itself. Failure injection and the log are driver-wide state, so the order of calls matters: a
 * test clears the log after its preparations and clears a lasting failure before the tear-down
 * makes the same call.
 */
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "driver_fixture.hpp"
#include SUBDRV_ENTRY_POINTS_DEF

namespace {

// Keeps only the name of each list entry, as a string followed by a comma.
#define ENTRY_NAME(name, return_type, params) #name,
constexpr std::string_view kEntryPoints[] = {NUVEX_DRIVER_ENTRY_POINTS(ENTRY_NAME)};
#undef ENTRY_NAME

// Does not use the fixture, whose set-up would already have initialised the driver and retained a
// context.
TEST(SubstituteDriver, AnswersNotInitializedBeforeInitAndInvalidContextWithoutOne) {
  ASSERT_EQ(subdrv_reset(1), 0);
  int count = -1;
  CUcontext context = nullptr;
  EXPECT_EQ(cuDeviceGetCount(&count), CUDA_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(cuDevicePrimaryCtxRetain(&context, 0), CUDA_ERROR_NOT_INITIALIZED);
  int version = 0;
  EXPECT_EQ(cuDriverGetVersion(&version), CUDA_SUCCESS);
  EXPECT_EQ(version, 12060);

  ASSERT_EQ(subdrv_set_device_count(2), 0);
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  EXPECT_EQ(count, 2);
  CUdevice device = -1;
  // With two devices the valid ordinals are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(cuDeviceGet(&device, 2), CUDA_ERROR_INVALID_DEVICE);
  CUdeviceptr p = 0;
  EXPECT_EQ(cuMemAlloc_v2(&p, 8), CUDA_ERROR_INVALID_CONTEXT);
  CUstream stream = nullptr;
  EXPECT_EQ(cuStreamCreate(&stream, 0), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_INVALID_CONTEXT);
  ASSERT_EQ(cuCtxGetCurrent(&context), CUDA_SUCCESS);
  EXPECT_EQ(context, nullptr);

  // Retains are counted; the context is usable while any is held.
  CUcontext again = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&context, 1), CUDA_SUCCESS);
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&again, 1), CUDA_SUCCESS);
  EXPECT_EQ(context, again);
  ASSERT_EQ(cuCtxSetCurrent(context), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSetFlags(CU_CTX_SCHED_BLOCKING_SYNC), CUDA_SUCCESS);
  unsigned flags = 0;
  int active = 0;
  ASSERT_EQ(cuDevicePrimaryCtxGetState(1, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(flags, CU_CTX_SCHED_BLOCKING_SYNC);
  EXPECT_EQ(active, 1);
  std::thread([] {
    // Starts as a non-null dummy so that the null expected below must have been written by the
    // call.
    CUcontext seen = reinterpret_cast<CUcontext>(1);
    EXPECT_EQ(cuCtxGetCurrent(&seen), CUDA_SUCCESS);
    EXPECT_EQ(seen, nullptr) << "the current context is per thread";
  }).join();
  SubdrvLiveCounts live{};
  subdrv_live_counts(&live);
  EXPECT_EQ(live.primary_context_retains, 2u);
  // The argument 0 asks for a reset only if nothing is held; two retains stand here, so it is
  // refused. The same call succeeds at the end, once both are released.
  EXPECT_EQ(subdrv_reset(0), -1) << "a polite reset refuses while contexts are retained";
  ASSERT_EQ(cuDevicePrimaryCtxRelease_v2(1), CUDA_SUCCESS);
  ASSERT_EQ(cuDevicePrimaryCtxRelease_v2(1), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(1), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(cuMemAlloc_v2(&p, 8), CUDA_ERROR_INVALID_CONTEXT) << "the released context is gone";
  EXPECT_EQ(subdrv_reset(0), 0);
}

TEST_F(DriverTest, InjectedFailuresHitTheChosenCallsOnly) {
  // The numbers are the first call to fail, counted from 1, and how many fail from there: 2 and 2
  // make calls 2 and 3 fail, while 1 and 4 go through.
  ASSERT_EQ(subdrv_fail_call("cuMemAlloc_v2", 2, 2, CUDA_ERROR_OUT_OF_MEMORY), 0);
  std::vector<CUresult> results;
  std::vector<CUdeviceptr> made;
  for (int i = 0; i < 4; ++i) {
    CUdeviceptr p = 0xDEAD;
    results.push_back(cuMemAlloc_v2(&p, 8));
    if (results.back() == CUDA_SUCCESS) made.push_back(p);
    else EXPECT_EQ(p, 0xDEADu) << "a failed call writes no out-value";
  }
  EXPECT_EQ(results, (std::vector<CUresult>{CUDA_SUCCESS, CUDA_ERROR_OUT_OF_MEMORY, CUDA_ERROR_OUT_OF_MEMORY,
                                            CUDA_SUCCESS}));
  for (CUdeviceptr p : made) EXPECT_EQ(cuMemFree_v2(p), CUDA_SUCCESS);

  ASSERT_EQ(subdrv_fail_call("cuCtxSynchronize", 1, 0, CUDA_ERROR_LAUNCH_FAILED), 0);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_LAUNCH_FAILED);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_LAUNCH_FAILED) << "times 0 keeps failing";
  // Needed before the tear-down too, which expects its own cuCtxSynchronize to succeed.
  subdrv_clear_failures();
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);

  // Refused settings: a name that is no entry point, and a first call of 0 where counting starts
  // at 1.
  EXPECT_EQ(subdrv_fail_call("cuNoSuchCall", 1, 1, 1), -1);
  EXPECT_EQ(subdrv_fail_call("cuInit", 0, 1, 1), -1);
}

TEST_F(DriverTest, ErrorTextsCanFailOrComeBackNull) {
  const char* text = nullptr;
  ASSERT_EQ(cuGetErrorName(CUDA_ERROR_NOT_READY, &text), CUDA_SUCCESS);
  EXPECT_STREQ(text, "CUDA_ERROR_NOT_READY");
  ASSERT_EQ(cuGetErrorString(CUDA_ERROR_INVALID_VALUE, &text), CUDA_SUCCESS);
  ASSERT_NE(text, nullptr);
  EXPECT_GT(std::strlen(text), 0u);
  EXPECT_EQ(cuGetErrorName(QEV_ERROR_OUT_OF_FUEL, &text), CUDA_ERROR_INVALID_VALUE) << "not a driver code";
  EXPECT_EQ(cuGetErrorString(static_cast<CUresult>(12345), &text), CUDA_ERROR_INVALID_VALUE);

  ASSERT_EQ(subdrv_fail_call("cuGetErrorString", 1, 1, CUDA_ERROR_NOT_INITIALIZED), 0);
  EXPECT_EQ(cuGetErrorString(CUDA_ERROR_INVALID_VALUE, &text), CUDA_ERROR_NOT_INITIALIZED);
  subdrv_set_error_string_null(1);
  // A marker that shows the call really overwrites the pointer with null while reporting success.
  text = "unchanged";
  EXPECT_EQ(cuGetErrorString(CUDA_ERROR_INVALID_VALUE, &text), CUDA_SUCCESS);
  EXPECT_EQ(text, nullptr);
}

TEST_F(DriverTest, CallLogRecordsArgumentsResultsAndLaunches) {
  CUfunction fill = kernel("fill_u32");
  CUdeviceptr out = alloc(40);
  // Loading the image and allocating are logged as well; clearing here makes the launch entry 0,
  // the refused allocation entry 1 and the free entry 2.
  subdrv_call_log_clear();
  const uint32_t n = 10, value = 7;
  void* params[] = {const_cast<uint32_t*>(&n), const_cast<uint32_t*>(&value), &out};
  ASSERT_EQ(cuLaunchKernel(fill, 5, 1, 1, 2, 1, 1, 0, nullptr, params, nullptr), CUDA_SUCCESS);
  CUdeviceptr refused = 0;
  ASSERT_EQ(cuMemAlloc_v2(&refused, 0), CUDA_ERROR_INVALID_VALUE);
  ASSERT_EQ(cuMemFree_v2(out), CUDA_SUCCESS);

  ASSERT_EQ(subdrv_call_log_size(), 3u);
  SubdrvCall call{};
  ASSERT_EQ(subdrv_call_log_entry(0, &call), 0);
  EXPECT_STREQ(call.entry_point, "cuLaunchKernel");
  EXPECT_EQ(call.result, CUDA_SUCCESS);
  EXPECT_EQ(call.args[0], reinterpret_cast<uintptr_t>(fill));
  ASSERT_NE(call.kernel_name, nullptr);
  EXPECT_STREQ(call.kernel_name, "fill_u32");
  EXPECT_EQ(call.grid[0], 5u);
  EXPECT_EQ(call.block[0], 2u);
  ASSERT_EQ(call.param_count, 3u);
  EXPECT_EQ(call.param_sizes[2], sizeof(CUdeviceptr));
  uint32_t logged_n = 0, logged_value = 0;
  CUdeviceptr logged_out = 0;
  // The parameters lie packed in launch order: two 4-byte values at offsets 0 and 4, then the
  // 8-byte address at 8, which is already aligned and needs no padding.
  std::memcpy(&logged_n, call.param_bytes, 4);
  std::memcpy(&logged_value, call.param_bytes + 4, 4);
  std::memcpy(&logged_out, call.param_bytes + 8, 8);
  EXPECT_EQ(logged_n, n);
  EXPECT_EQ(logged_value, value);
  EXPECT_EQ(logged_out, out);

  ASSERT_EQ(subdrv_call_log_entry(1, &call), 0);
  EXPECT_STREQ(call.entry_point, "cuMemAlloc_v2");
  EXPECT_EQ(call.result, CUDA_ERROR_INVALID_VALUE);
  // The out-pointer is not logged, so the one argument is the requested size, 0.
  ASSERT_EQ(call.arg_count, 1u);
  EXPECT_EQ(call.args[0], 0u);
  EXPECT_EQ(call.kernel_name, nullptr);
  ASSERT_EQ(subdrv_call_log_entry(2, &call), 0);
  EXPECT_EQ(call.args[0], out);
  EXPECT_EQ(subdrv_call_log_count("cuMemFree_v2"), 1u);
  EXPECT_EQ(subdrv_call_log_entry(3, &call), -1);

  // A launch that fails still names its kernel and shape.
  subdrv_call_log_clear();
  ASSERT_EQ(subdrv_fail_call("cuLaunchKernel", 1, 1, CUDA_ERROR_LAUNCH_FAILED), 0);
  ASSERT_EQ(cuLaunchKernel(fill, 5, 1, 1, 2, 1, 1, 0, nullptr, params, nullptr), CUDA_ERROR_LAUNCH_FAILED);
  // The injected failure covered one call only, so this launch is refused for its block width of
  // 0.
  ASSERT_EQ(cuLaunchKernel(fill, 5, 1, 1, 0, 1, 1, 0, nullptr, params, nullptr), CUDA_ERROR_INVALID_VALUE);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(subdrv_call_log_entry(i, &call), 0);
    ASSERT_NE(call.kernel_name, nullptr);
    EXPECT_STREQ(call.kernel_name, "fill_u32");
    EXPECT_EQ(call.param_count, 3u);
  }
  // After the loop `call` still holds entry 1, the launch with the zero block width.
  EXPECT_EQ(call.block[0], 0u);
}

TEST_F(DriverTest, LiveCountsFollowCreationAndDestruction) {
  CUstream stream = nullptr;
  CUevent event = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuEventCreate(&event, 0), CUDA_SUCCESS);
  CUdeviceptr p = alloc(100);
  // Called only to load the module that is counted below.
  kernel("empty_kernel");
  SubdrvLiveCounts live{};
  subdrv_live_counts(&live);
  EXPECT_EQ(live.primary_context_retains, 1u);
  EXPECT_EQ(live.streams, 1u);
  EXPECT_EQ(live.events, 1u);
  EXPECT_EQ(live.device_allocations, 1u);
  // Counts the bytes asked for, not a size rounded up to some granularity.
  EXPECT_EQ(live.device_bytes, 100u);
  EXPECT_EQ(live.modules, 1u);
  EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(cuEventDestroy_v2(event), CUDA_SUCCESS);
  EXPECT_EQ(cuMemFree_v2(p), CUDA_SUCCESS);
  // The fixture's tear-down unloads the module and checks that all is gone.
}

TEST(SubstituteDriver, ExportsEveryEntryPointAndStubsAnswerNotSupported) {
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so this cannot
  // load another driver by accident.
  void* library = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "the tests run against the substitute driver";
  for (std::string_view name : kEntryPoints) {
    // dlsym needs a terminated string, which a string_view does not promise, hence the copy.
    EXPECT_NE(dlsym(library, std::string(name).c_str()), nullptr) << name;
  }
  // Has to be changed together with the entry point list.
  EXPECT_EQ(std::size(kEntryPoints), 437u);
  // A call that the emulation leaves to its weak stub, which answers without looking at the
  // argument or at a context.
  EXPECT_EQ(cuArrayDestroy(nullptr), CUDA_ERROR_NOT_SUPPORTED);
  EXPECT_NE(dlsym(library, "subdrv_reset"), nullptr);
  dlclose(library);
}

}  // namespace
