// Faults of device work: a kernel that touches memory outside any live
// allocation makes its context answer CUDA_ERROR_ILLEGAL_ADDRESS from then on,
// as on a GPU, instead of ending the process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "driver_fixture.hpp"

namespace {

class FaultTest : public DriverTest {
 protected:
  // Launches fill_u32 writing `n` elements at `out` and waits for it.
  CUresult fill_and_wait(CUdeviceptr out, uint32_t n) {
    const uint32_t value = 5;
    if (CUresult r = launch(kernel("fill_u32"), nullptr, {&n, const_cast<uint32_t*>(&value), &out}, (n + 63) / 64, 64)) {
      return r;
    }
    return cuCtxSynchronize();
  }

  // What the log says about the last launch's device work.
  std::string last_launch_fault() {
    for (size_t i = subdrv_call_log_size(); i-- > 0;) {
      SubdrvCall call{};
      subdrv_call_log_entry(i, &call);
      if (call.kernel_name != nullptr) return call.fault != nullptr ? call.fault : "";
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
};

TEST_F(FaultTest, AKernelWritingOneElementPastABufferFailsTheContextWithIllegalAddress) {
  // Sizes that are and are not multiples of the page and of 256 bytes.
  for (uint32_t n : {1u, 10u, 63u, 64u, 1000u, 1024u, 3000u}) {
    SCOPED_TRACE(n);
    CUdeviceptr out = alloc(n * 4);
    ASSERT_EQ(fill_and_wait(out, n), CUDA_SUCCESS) << "writing the whole buffer is fine";
    EXPECT_EQ(fill_and_wait(out, n + 1), CUDA_ERROR_ILLEGAL_ADDRESS);
    const std::string fault = last_launch_fault();
    EXPECT_NE(fault.find("fill_u32"), std::string::npos) << fault;
    EXPECT_NE(fault.find("byte " + std::to_string(n * 4) + " of buffer"), std::string::npos) << fault;
    EXPECT_NE(fault.find("past its end"), std::string::npos) << fault;
    replace_context();
  }
}

TEST_F(FaultTest, TheIllegalAddressIsStickyForEveryLaterCallInTheContext) {
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  CUevent event = nullptr;
  ASSERT_EQ(cuEventCreate(&event, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
  CUdeviceptr out = alloc(40);
  CUfunction empty = kernel("empty_kernel");
  const uint32_t n = 11, value = 1;
  ASSERT_EQ(launch(kernel("fill_u32"), stream, {const_cast<uint32_t*>(&n), const_cast<uint32_t*>(&value), &out}, 1, 64),
            CUDA_SUCCESS) << "the launch itself is fine; its work faults later";
  ASSERT_EQ(cuEventRecord(event, stream), CUDA_SUCCESS);
  EXPECT_EQ(cuEventSynchronize(event), CUDA_ERROR_ILLEGAL_ADDRESS) << "the wait that sees the fault";

  CUdeviceptr more = 0;
  CUstream another = nullptr;
  uint32_t host[10] = {};
  struct Case {
    const char* what;
    CUresult result;
  } cases[] = {
      {"cuStreamSynchronize", cuStreamSynchronize(stream)},
      {"cuCtxSynchronize", cuCtxSynchronize()},
      {"cuMemAlloc_v2", cuMemAlloc_v2(&more, 8)},
      {"cuMemAllocAsync", cuMemAllocAsync(&more, 8, stream)},
      {"cuMemcpyDtoH_v2", cuMemcpyDtoH_v2(host, out, sizeof host)},
      {"cuStreamCreate", cuStreamCreate(&another, 0)},
      {"cuLaunchKernel", launch(empty, stream, {})},
      {"cuMemFree_v2", cuMemFree_v2(out)},
      {"cuEventDestroy_v2", cuEventDestroy_v2(event)},
      {"cuStreamDestroy_v2", cuStreamDestroy_v2(stream)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, CUDA_ERROR_ILLEGAL_ADDRESS) << c.what;

  // Destroying the context ends it; the new one works.
  replace_context();
  CUdeviceptr fresh = alloc(8);
  EXPECT_EQ(cuMemFree_v2(fresh), CUDA_SUCCESS);
}

TEST_F(FaultTest, AKernelTouchingAnAddressOfNoLiveAllocationFailsTheContext) {
  CUdeviceptr freed = alloc(4096);
  ASSERT_EQ(cuMemFree_v2(freed), CUDA_SUCCESS);
  EXPECT_EQ(fill_and_wait(freed, 1), CUDA_ERROR_ILLEGAL_ADDRESS) << "a freed buffer";
  EXPECT_NE(last_launch_fault().find("in no live allocation"), std::string::npos) << last_launch_fault();
  replace_context();
  EXPECT_EQ(fill_and_wait(16, 1), CUDA_ERROR_ILLEGAL_ADDRESS) << "a small integer taken for a pointer";
  replace_context();
}

// Our handler only takes faults of kernel code; any other fault still ends
// the process as before.
TEST_F(FaultTest, AFaultOutsideKernelCodeStillEndsTheProcess) {
  CUdeviceptr out = alloc(4);
  ASSERT_EQ(fill_and_wait(out, 2), CUDA_ERROR_ILLEGAL_ADDRESS);  // the handler is installed now
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    *static_cast<volatile int*>(nullptr) = 1;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
  replace_context();
}

}  // namespace
