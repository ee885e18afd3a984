/*
 * Checks which error driver calls give when the calling thread has no usable context, and what
 * happens to streams, events, buffers and modules when a primary context is released or reset. The
 * tests start from the fixture's one retain on device 0 and share its `context` and `module`
 * members. Where a test destroys that context, it retains a new one into `context` and makes it
 * current, because the fixture's tear-down still synchronizes and releases once. The control
 * interface's live and reclaimed counts show what went with the old context.
 */
#include <thread>

#include "driver_fixture.hpp"

namespace {

TEST_F(DriverTest, CallsOnAThreadWithoutACurrentContextAnswerInvalidContext) {
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  CUevent event = nullptr;
  ASSERT_EQ(cuEventCreate(&event, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
  CUdeviceptr buffer = alloc(64);
  // Also loads the test image, so `module` is set before the thread below passes it on.
  CUfunction empty = kernel("empty_kernel");
  uint8_t host[64] = {};

  // The current context belongs to a thread, so this one starts with none although the fixture set
  // one on the main thread.
  std::thread([&] {
    CUdeviceptr more = 0;
    CUfunction found = nullptr;
    int value = 0;
    // The calls run while the array is initialised, and a braced list is evaluated from left to
    // right. The destroying calls stand last, so no earlier result can be explained by an object
    // that is already gone.
    struct Case {
      const char* what;
      CUresult result;
    } cases[] = {
        {"cuStreamSynchronize", cuStreamSynchronize(stream)},
        {"cuStreamSynchronize of the null stream", cuStreamSynchronize(nullptr)},
        {"cuStreamQuery", cuStreamQuery(stream)},
        {"cuEventRecord", cuEventRecord(event, stream)},
        {"cuStreamWaitEvent", cuStreamWaitEvent(stream, event, 0)},
        {"cuEventQuery", cuEventQuery(event)},
        {"cuEventSynchronize", cuEventSynchronize(event)},
        {"cuMemsetD8Async", cuMemsetD8Async(buffer, 0, 64, stream)},
        {"cuMemcpyHtoDAsync_v2", cuMemcpyHtoDAsync_v2(buffer, host, 64, stream)},
        {"cuMemcpyDtoH_v2", cuMemcpyDtoH_v2(host, buffer, 64)},
        {"cuMemAllocAsync", cuMemAllocAsync(&more, 64, stream)},
        {"cuMemFreeAsync", cuMemFreeAsync(buffer, stream)},
        {"cuMemFree_v2", cuMemFree_v2(buffer)},
        {"cuModuleGetFunction", cuModuleGetFunction(&found, module, "empty_kernel")},
        {"cuFuncGetAttribute", cuFuncGetAttribute(&value, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, empty)},
        {"cuLaunchKernel", cuLaunchKernel(empty, 1, 1, 1, 1, 1, 1, 0, stream, nullptr, nullptr)},
        {"cuEventDestroy_v2", cuEventDestroy_v2(event)},
        {"cuStreamDestroy_v2", cuStreamDestroy_v2(stream)},
        {"cuModuleUnload", cuModuleUnload(module)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, CUDA_ERROR_INVALID_CONTEXT) << c.what;
    // The refused cuMemAllocAsync must not have written an address.
    EXPECT_EQ(more, 0u);
  }).join();

  // Nothing was done: everything is still there to release.
  EXPECT_EQ(cuMemFree_v2(buffer), CUDA_SUCCESS);
  // The module is not checked here: the fixture's tear-down unloads it and expects success, which
  // would fail if the thread's cuModuleUnload had taken effect.
  EXPECT_EQ(cuEventDestroy_v2(event), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
}

// A primary context that goes takes everything made in it; a later retain
// makes a new context with a new handle, and the old handles are dead.
TEST_F(DriverTest, ReleasingTheLastRetainDestroysThePrimaryContextAndWhatItOwns) {
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, 0), CUDA_SUCCESS);
  CUevent event = nullptr;
  ASSERT_EQ(cuEventCreate(&event, 0), CUDA_SUCCESS);
  CUdeviceptr buffer = alloc(100);
  CUfunction empty = kernel("empty_kernel");
  // Leaves work on the stream, so the release below meets a context that may still be busy;
  // queued_operations must be 0 afterwards all the same.
  ASSERT_EQ(sleep_on(stream, 50), CUDA_SUCCESS);
  const CUcontext old_context = context;

  // Drops the fixture's only retain, so the count goes from 1 to 0 and the context is destroyed.
  ASSERT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_SUCCESS);
  unsigned flags = 0;
  // Starts at 1 so that the 0 expected below can only come from the call.
  int active = 1;
  ASSERT_EQ(cuDevicePrimaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(active, 0);
  SubdrvLiveCounts live{}, reclaimed{};
  subdrv_live_counts(&live);
  subdrv_reclaimed_counts(&reclaimed);
  EXPECT_EQ(live.streams + live.events + live.device_allocations + live.modules + live.queued_operations, 0u);
  EXPECT_EQ(reclaimed.streams, 1u);
  EXPECT_EQ(reclaimed.events, 1u);
  EXPECT_EQ(reclaimed.device_allocations, 1u);
  EXPECT_EQ(reclaimed.device_bytes, 100u);
  EXPECT_EQ(reclaimed.modules, 1u);
  // The live counts are zero, yet the answer is still 0 (no), because objects reclaimed with a
  // context count as leaked until subdrv_clear_reclaimed.
  EXPECT_EQ(subdrv_nothing_live(), 0) << "what a context took with it was leaked";
  CUdeviceptr more = 0;
  EXPECT_EQ(cuMemAlloc_v2(&more, 8), CUDA_ERROR_INVALID_CONTEXT) << "the destroyed context is still current";
  EXPECT_EQ(cuCtxSetCurrent(old_context), CUDA_ERROR_INVALID_CONTEXT);

  ASSERT_EQ(cuDevicePrimaryCtxRetain(&context, 0), CUDA_SUCCESS);
  EXPECT_NE(context, old_context);
  ASSERT_EQ(cuCtxSetCurrent(context), CUDA_SUCCESS);
  // A context is current again, so each old handle is judged by itself. The buffer is an address
  // rather than a handle, hence CUDA_ERROR_INVALID_VALUE; the launch uses the null stream, so only
  // its function is stale.
  struct Case {
    const char* what;
    CUresult result, expected;
  } cases[] = {
      {"stream", cuStreamSynchronize(stream), CUDA_ERROR_INVALID_HANDLE},
      {"event", cuEventQuery(event), CUDA_ERROR_INVALID_HANDLE},
      {"buffer", cuMemFree_v2(buffer), CUDA_ERROR_INVALID_VALUE},
      {"function", cuLaunchKernel(empty, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr), CUDA_ERROR_INVALID_HANDLE},
      {"module", cuModuleUnload(module), CUDA_ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what << " of the destroyed context";
  // The handle died with its context; left set, it would make the tear-down's cuModuleUnload fail.
  module = nullptr;
  subdrv_clear_reclaimed();
}

// A reset destroys the context and what it owns at once, but releases
// nothing: the retains still stand and are released afterwards as usual. A
// retain after the reset gets a fresh context, which lives until the last
// retain, old or new, is released.
TEST_F(DriverTest, PrimaryContextResetDestroysTheContextAndKeepsItsRetains) {
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  CUcontext again = nullptr;
  // Second retain of the same context, next to the fixture's own: the 2 that the live count must
  // still show after the reset.
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&again, 0), CUDA_SUCCESS);
  const CUcontext old_context = context;
  ASSERT_EQ(cuDevicePrimaryCtxReset_v2(0), CUDA_SUCCESS);
  SubdrvLiveCounts live{};
  subdrv_live_counts(&live);
  EXPECT_EQ(live.primary_context_retains, 2u) << "a reset releases nothing";
  EXPECT_EQ(live.streams, 0u);
  unsigned flags = 0;
  int active = 1;
  ASSERT_EQ(cuDevicePrimaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(cuStreamSynchronize(stream), CUDA_ERROR_INVALID_CONTEXT) << "the destroyed context is still current";
  EXPECT_EQ(cuCtxSetCurrent(old_context), CUDA_ERROR_INVALID_CONTEXT);

  // Third retain. The two releases below bring the count from 3 to 1, and the tear-down gives back
  // the last one.
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&context, 0), CUDA_SUCCESS);
  EXPECT_NE(context, old_context) << "a fresh context";
  ASSERT_EQ(cuCtxSetCurrent(context), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamSynchronize(stream), CUDA_ERROR_INVALID_HANDLE) << "a stream of the destroyed context";
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_SUCCESS) << "a retain made before the reset";
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_SUCCESS) << "the other one";
  ASSERT_EQ(cuDevicePrimaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(active, 1) << "the fresh context lives while its own retain stands";
  CUdeviceptr buffer = alloc(8);
  EXPECT_EQ(cuMemFree_v2(buffer), CUDA_SUCCESS);
  // The reset reclaimed the stream, which the tear-down's check for leftovers would otherwise
  // report.
  subdrv_clear_reclaimed();
}

// The count goes from 1 to 0 across the reset, and one release more is refused, so a reset neither
// drops nor adds a retain.
TEST_F(DriverTest, TheRetainsOfAResetContextAreReleasedLikeAnyOthers) {
  ASSERT_EQ(cuDevicePrimaryCtxReset_v2(0), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_SUCCESS) << "the fixture's retain, made before the reset";
  SubdrvLiveCounts live{};
  subdrv_live_counts(&live);
  EXPECT_EQ(live.primary_context_retains, 0u);
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_ERROR_INVALID_CONTEXT) << "nothing is retained any more";
  EXPECT_EQ(cuDevicePrimaryCtxReset_v2(0), CUDA_SUCCESS) << "a reset of a context that does not exist";
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&context, 0), CUDA_SUCCESS);  // for the fixture to release
  ASSERT_EQ(cuCtxSetCurrent(context), CUDA_SUCCESS);
}

}  // namespace
