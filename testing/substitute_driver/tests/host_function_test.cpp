// Host functions run on their stream's worker. NVIDIA forbids driver calls
// in them; one that waits for device work (its own stream's, at least) would
// wait for itself, so waits answer CUDA_ERROR_NOT_PERMITTED there instead of
// deadlocking.
#include "driver_fixture.hpp"

namespace {

struct WaitsFromAHostFunction {
  CUcontext context = nullptr;
  CUstream own_stream = nullptr;
  CUevent recorded_behind = nullptr;  // recorded on the stream after the host function
  CUresult own_stream_wait = CUDA_SUCCESS;
  CUresult null_stream_wait = CUDA_SUCCESS;
  CUresult context_wait = CUDA_SUCCESS;
  CUresult event_wait = CUDA_SUCCESS;

  static void run(void* self) {
    auto& w = *static_cast<WaitsFromAHostFunction*>(self);
    if (cuCtxSetCurrent(w.context) != CUDA_SUCCESS) return;  // the worker has no current context of its own
    w.own_stream_wait = cuStreamSynchronize(w.own_stream);
    w.null_stream_wait = cuStreamSynchronize(nullptr);
    w.context_wait = cuCtxSynchronize();
    w.event_wait = cuEventSynchronize(w.recorded_behind);
  }
};

TEST_F(DriverTest, AHostFunctionThatWaitsForDeviceWorkIsNotPermitted) {
  CUstream non_blocking = nullptr, blocking = nullptr;
  ASSERT_EQ(cuStreamCreate(&non_blocking, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamCreate(&blocking, CU_STREAM_DEFAULT), CUDA_SUCCESS);
  struct Case {
    const char* what;
    CUstream stream;
  } cases[] = {{"a non-blocking stream", non_blocking}, {"a blocking stream", blocking}, {"the null stream", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitsFromAHostFunction waits{.context = context, .own_stream = c.stream};
    ASSERT_EQ(cuEventCreate(&waits.recorded_behind, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
    ASSERT_EQ(cuLaunchHostFunc(c.stream, &WaitsFromAHostFunction::run, &waits), CUDA_SUCCESS);
    ASSERT_EQ(cuEventRecord(waits.recorded_behind, c.stream), CUDA_SUCCESS);
    ASSERT_EQ(cuStreamSynchronize(c.stream), CUDA_SUCCESS);
    EXPECT_EQ(waits.own_stream_wait, CUDA_ERROR_NOT_PERMITTED);
    EXPECT_EQ(waits.null_stream_wait, CUDA_ERROR_NOT_PERMITTED);
    EXPECT_EQ(waits.context_wait, CUDA_ERROR_NOT_PERMITTED);
    EXPECT_EQ(waits.event_wait, CUDA_ERROR_NOT_PERMITTED);
    EXPECT_EQ(cuEventDestroy_v2(waits.recorded_behind), CUDA_SUCCESS);
  }
  EXPECT_EQ(cuStreamSynchronize(nullptr), CUDA_SUCCESS) << "outside host functions waits work as before";
  EXPECT_EQ(cuStreamDestroy_v2(non_blocking), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(blocking), CUDA_SUCCESS);
}

}  // namespace
