// Faults of device work: a kernel that touches memory outside any live
// allocation makes its context answer CUDA_ERROR_ILLEGAL_ADDRESS from then on,
// as on a GPU, instead of ending the process; traps and failed asserts of
// kernel code make it answer their own errors.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "child_process/run.hpp"
#include "driver_fixture.hpp"
#include "substitute_control/stream_gate.hpp"

namespace {

using substitute_control::StreamGate;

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

  CUresult fill_on(CUstream stream, CUdeviceptr out, uint32_t n) {
    const uint32_t value = 5;
    return launch(kernel("fill_u32"), stream, {&n, const_cast<uint32_t*>(&value), &out}, (n + 63) / 64, 64);
  }

  std::string last_launch_fault() { return logged_fault(); }
};

TEST_F(FaultTest, AKernelWritingOneElementPastABufferFailsTheContextWithIllegalAddress) {
  SKIP_KERNEL_FAULTS_UNDER_THREAD_SANITIZER();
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
  SKIP_KERNEL_FAULTS_UNDER_THREAD_SANITIZER();
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  CUevent event = nullptr;
  ASSERT_EQ(cuEventCreate(&event, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
  CUdeviceptr out = alloc(40);
  CUfunction empty = kernel("empty_kernel");
  // Held at the gate, the kernel cannot fault before the event is recorded.
  StreamGate gate;
  ASSERT_EQ(gate.hold(stream), CUDA_SUCCESS);
  const uint32_t n = 11, value = 1;
  ASSERT_EQ(launch(kernel("fill_u32"), stream, {const_cast<uint32_t*>(&n), const_cast<uint32_t*>(&value), &out}, 1, 64),
            CUDA_SUCCESS) << "the launch itself is fine; its work faults later";
  ASSERT_EQ(cuEventRecord(event, stream), CUDA_SUCCESS);
  gate.open();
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
  SKIP_KERNEL_FAULTS_UNDER_THREAD_SANITIZER();
  kernel("fill_u32");  // loaded first: loading maps memory that could take the freed range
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
  const bool died_of_the_fault = WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
  // A sanitizer's handler, which ours hands the fault to, reports it and exits.
  const bool sanitizer_reported = kSanitized && WIFEXITED(status) && WEXITSTATUS(status) != 0;
  EXPECT_TRUE(died_of_the_fault || sanitizer_reported) << "status " << status;
  replace_context();
}

// Stream-ordered memory: usable from where its stream reaches cuMemAllocAsync
// until a stream reaches its cuMemFreeAsync. Work outside that lifetime is
// reported as compute-sanitizer would, and fails the context.

TEST_F(FaultTest, ABufferUsedOnAnotherStreamBeforeItsStreamReachedTheAllocationFaults) {
  for (bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "the user waits for the allocation" : "the user does not wait");
    CUstream allocating = new_stream(), using_stream = new_stream();
    CUevent allocated = nullptr;
    ASSERT_EQ(cuEventCreate(&allocated, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
    StreamGate gate;
    ASSERT_EQ(gate.hold(allocating), CUDA_SUCCESS);
    CUdeviceptr p = 0;
    ASSERT_EQ(cuMemAllocAsync(&p, 256, allocating), CUDA_SUCCESS);
    ASSERT_EQ(cuEventRecord(allocated, allocating), CUDA_SUCCESS);
    if (waits) ASSERT_EQ(cuStreamWaitEvent(using_stream, allocated, 0), CUDA_SUCCESS);
    ASSERT_EQ(fill_on(using_stream, p, 64), CUDA_SUCCESS);
    if (waits) {
      gate.open();
      EXPECT_EQ(cuStreamSynchronize(using_stream), CUDA_SUCCESS);
      EXPECT_EQ(read<uint32_t>(p, 64), std::vector<uint32_t>(64, 5));
      EXPECT_EQ(cuMemFreeAsync(p, using_stream), CUDA_SUCCESS);
      EXPECT_EQ(cuEventDestroy_v2(allocated), CUDA_SUCCESS);
      EXPECT_EQ(cuStreamDestroy_v2(allocating), CUDA_SUCCESS);
      EXPECT_EQ(cuStreamDestroy_v2(using_stream), CUDA_SUCCESS);
    } else {
      EXPECT_EQ(cuStreamSynchronize(using_stream), CUDA_ERROR_ILLEGAL_ADDRESS);
      gate.open();
      const std::string fault = logged_fault();
      EXPECT_NE(fault.find("parameter 2: buffer"), std::string::npos) << fault;
      EXPECT_NE(fault.find("before its stream reached its cuMemAllocAsync"), std::string::npos) << fault;
      replace_context();
    }
  }
}

// Stream order decides, not timing: the allocation has been reached by the
// time the kernel runs, but nothing ordered the kernel after it.
TEST_F(FaultTest, AMissingWaitForTheAllocationShowsEvenWhenTheTimingWouldHideIt) {
  CUstream allocating = new_stream(), using_stream = new_stream();
  StreamGate allocation_gate, user_gate;
  ASSERT_EQ(allocation_gate.hold(allocating), CUDA_SUCCESS);
  ASSERT_EQ(user_gate.hold(using_stream), CUDA_SUCCESS);
  CUdeviceptr p = 0;
  ASSERT_EQ(cuMemAllocAsync(&p, 256, allocating), CUDA_SUCCESS);
  ASSERT_EQ(fill_on(using_stream, p, 64), CUDA_SUCCESS);
  allocation_gate.open();
  ASSERT_EQ(cuStreamSynchronize(allocating), CUDA_SUCCESS);
  user_gate.open();
  EXPECT_EQ(cuStreamSynchronize(using_stream), CUDA_ERROR_ILLEGAL_ADDRESS);
  EXPECT_NE(logged_fault().find("before its stream reached its cuMemAllocAsync"), std::string::npos)
      << logged_fault();
  replace_context();
}

// The legacy null stream and blocking streams wait for each other: that
// orders a use on the null stream after the allocation, and the free after
// the use, while all of it is still queued.
TEST_F(FaultTest, TheNullStreamAndBlockingStreamsAreOrderedWithEachOther) {
  CUstream allocating = nullptr;
  ASSERT_EQ(cuStreamCreate(&allocating, CU_STREAM_DEFAULT), CUDA_SUCCESS);
  StreamGate gate;
  ASSERT_EQ(gate.hold(allocating), CUDA_SUCCESS);
  CUdeviceptr p = 0;
  ASSERT_EQ(cuMemAllocAsync(&p, 64, allocating), CUDA_SUCCESS);
  ASSERT_EQ(fill_on(nullptr, p, 16), CUDA_SUCCESS);
  ASSERT_EQ(cuMemFreeAsync(p, allocating), CUDA_SUCCESS);
  gate.open();
  EXPECT_EQ(cuStreamSynchronize(allocating), CUDA_SUCCESS);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  EXPECT_EQ(logged_fault(), "");
  EXPECT_EQ(cuStreamDestroy_v2(allocating), CUDA_SUCCESS);
}

TEST_F(FaultTest, ACopyOnAnotherStreamBeforeTheAllocationFaultsToo) {
  CUstream allocating = new_stream(), copying = new_stream();
  StreamGate gate;
  ASSERT_EQ(gate.hold(allocating), CUDA_SUCCESS);
  CUdeviceptr p = 0;
  ASSERT_EQ(cuMemAllocAsync(&p, 64, allocating), CUDA_SUCCESS);
  ASSERT_EQ(cuMemsetD32Async(p, 1, 16, copying), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamSynchronize(copying), CUDA_ERROR_ILLEGAL_ADDRESS);
  gate.open();
  EXPECT_NE(logged_fault().find("cuMemsetD32Async: buffer"), std::string::npos) << logged_fault();
  replace_context();
}

TEST_F(FaultTest, AKernelQueuedAfterTheAsynchronousFreeOfItsBufferFaults) {
  SKIP_KERNEL_FAULTS_UNDER_THREAD_SANITIZER();  // the freed memory faults at its first access
  for (bool reached_before_launch : {false, true}) {
    SCOPED_TRACE(reached_before_launch ? "the free ran before the launch" : "the free was still queued");
    CUstream stream = new_stream();
    CUdeviceptr p = 0;
    ASSERT_EQ(cuMemAllocAsync(&p, 4096, stream), CUDA_SUCCESS);
    ASSERT_EQ(cuMemFreeAsync(p, stream), CUDA_SUCCESS);
    if (reached_before_launch) ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
    ASSERT_EQ(fill_on(stream, p, 16), CUDA_SUCCESS);
    EXPECT_EQ(cuStreamSynchronize(stream), CUDA_ERROR_ILLEGAL_ADDRESS);
    EXPECT_NE(logged_fault().find("used after a stream reached its cuMemFreeAsync"), std::string::npos)
        << logged_fault();
    replace_context();
  }
}

TEST_F(FaultTest, AFreeThatDoesNotWaitForAnotherStreamsPendingUseFaults) {
  for (bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "the free waits for the user" : "the free does not wait");
    CUstream owner = new_stream(), user = new_stream();
    CUevent used = nullptr;
    ASSERT_EQ(cuEventCreate(&used, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
    CUdeviceptr p = 0;
    ASSERT_EQ(cuMemAllocAsync(&p, 256, owner), CUDA_SUCCESS);
    ASSERT_EQ(cuStreamSynchronize(owner), CUDA_SUCCESS);
    StreamGate gate;
    ASSERT_EQ(gate.hold(user), CUDA_SUCCESS);
    ASSERT_EQ(fill_on(user, p, 64), CUDA_SUCCESS);
    ASSERT_EQ(cuEventRecord(used, user), CUDA_SUCCESS);
    if (waits) ASSERT_EQ(cuStreamWaitEvent(owner, used, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuMemFreeAsync(p, owner), CUDA_SUCCESS);
    if (!waits) {
      // The free has run while the kernel still waits to use the memory.
      EXPECT_EQ(cuStreamSynchronize(owner), CUDA_ERROR_ILLEGAL_ADDRESS);
      EXPECT_NE(logged_fault().find("freed on a stream that did not wait for kernel fill_u32"), std::string::npos)
          << logged_fault();
    }
    gate.open();
    if (waits) {
      EXPECT_EQ(cuStreamSynchronize(owner), CUDA_SUCCESS);
      EXPECT_EQ(cuEventDestroy_v2(used), CUDA_SUCCESS);
      EXPECT_EQ(cuStreamDestroy_v2(owner), CUDA_SUCCESS);
      EXPECT_EQ(cuStreamDestroy_v2(user), CUDA_SUCCESS);
    } else {
      replace_context();
    }
  }
}

TEST_F(FaultTest, FreedStreamOrderedMemoryIsPoisonedAndReusedByLaterAllocations) {
  CUstream stream = new_stream();
  CUdeviceptr first = 0, second = 0;
  ASSERT_EQ(cuMemAllocAsync(&first, 1000, stream), CUDA_SUCCESS);
  ASSERT_EQ(cuMemsetD8Async(first, 7, 1000, stream), CUDA_SUCCESS);
  ASSERT_EQ(cuMemFreeAsync(first, stream), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
  ASSERT_EQ(cuMemAllocAsync(&second, 1000, stream), CUDA_SUCCESS);
  EXPECT_NE(second, first) << "the pool hands the freed memory out again, at addresses of its own";
  ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
  EXPECT_EQ(read<uint8_t>(second, 1000), std::vector<uint8_t>(1000, 0xDD)) << "poisoned, not the old sevens";
  ASSERT_EQ(cuMemFreeAsync(second, stream), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
}

// Errors of kernel code other than memory faults end the launch as on a GPU:
// its context answers the error from then on, until it is destroyed.

TEST_F(FaultTest, AKernelThatTrapsFailsTheContextWithLaunchFailed) {
  SKIP_KERNEL_FAULTS_UNDER_THREAD_SANITIZER();
  ASSERT_EQ(launch(kernel("trap_kernel"), nullptr, {}, 4, 32), CUDA_SUCCESS);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_LAUNCH_FAILED);
  EXPECT_NE(logged_fault().find("kernel trap_kernel"), std::string::npos) << logged_fault();
  CUdeviceptr more = 0;
  EXPECT_EQ(cuMemAlloc_v2(&more, 8), CUDA_ERROR_LAUNCH_FAILED) << "sticky";
  replace_context();
  CUdeviceptr fresh = alloc(8);
  EXPECT_EQ(cuMemFree_v2(fresh), CUDA_SUCCESS);
}

// A failed assert reaches the driver through the image's __assert_fail, not
// through a signal: this runs under ThreadSanitizer too.
TEST_F(FaultTest, AFailedDeviceSideAssertFailsTheContextWithAssert) {
  CUfunction asserting = kernel("assert_nonzero");
  uint32_t value = 1;
  ASSERT_EQ(launch(asserting, nullptr, {&value}, 2, 8), CUDA_SUCCESS);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS) << "the assertion holds";
  value = 0;
  ASSERT_EQ(launch(asserting, nullptr, {&value}, 2, 8), CUDA_SUCCESS);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_ASSERT);
  const std::string fault = logged_fault();
  EXPECT_NE(fault.find("kernel assert_nonzero"), std::string::npos) << fault;
  EXPECT_NE(fault.find("test_kernels.cpp"), std::string::npos) << fault;
  EXPECT_NE(fault.find("!= 0"), std::string::npos) << "the expression: " << fault;
  EXPECT_EQ(cuStreamSynchronize(nullptr), CUDA_ERROR_ASSERT) << "sticky";
  replace_context();
}

// An integer division by zero traps on x86_64 (SIGFPE) and is caught there,
// which is stricter than a GPU (an unspecified value). On Arm the division
// yields 0 without a trap, so nothing can catch it.
TEST_F(FaultTest, AnIntegerDivisionByZeroFailsTheContextWhereTheMachineTraps) {
  SKIP_KERNEL_FAULTS_UNDER_THREAD_SANITIZER();
  CUdeviceptr out = alloc(4);
  const uint32_t dividend = 7, divisor = 0;
  ASSERT_EQ(launch(kernel("divide_u32"), nullptr,
                   {const_cast<uint32_t*>(&dividend), const_cast<uint32_t*>(&divisor), &out}),
            CUDA_SUCCESS);
#if defined(__x86_64__)
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_LAUNCH_FAILED);
  EXPECT_NE(logged_fault().find("kernel divide_u32: integer division by zero"), std::string::npos)
      << logged_fault();
  replace_context();
#else
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  EXPECT_EQ(read<uint32_t>(out, 1)[0], 0u);
  EXPECT_EQ(cuMemFree_v2(out), CUDA_SUCCESS);
#endif
}

#if defined(__x86_64__)
// Divides by zero on the machine, also in a build with UBSan (Arm does not
// trap on it).
__attribute__((no_sanitize("integer-divide-by-zero"))) void divide_by_zero() {
  volatile int dividend = 7, zero = 0;
  volatile int quotient = dividend / zero;
  (void)quotient;
}
#endif

// Traps and divisions by zero outside kernel code go to the handler that was
// there before ours, as memory faults do.
TEST_F(FaultTest, ATrapOrDivisionByZeroOutsideKernelCodeStillEndsTheProcess) {
  ASSERT_EQ(launch(kernel("empty_kernel"), nullptr, {}), CUDA_SUCCESS);  // the handler is installed now
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  struct Case {
    const char* what;
    void (*fail)();
    std::vector<int> signals;  // any of them
  } cases[] = {
      {"a trap", [] { __builtin_trap(); }, {SIGILL, SIGTRAP}},
#if defined(__x86_64__)
      {"an integer division by zero", divide_by_zero, {SIGFPE}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      c.fail();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    bool died_of_it = false;
    for (int signal : c.signals) died_of_it = died_of_it || (WIFSIGNALED(status) && WTERMSIG(status) == signal);
    const bool sanitizer_reported = kSanitized && WIFEXITED(status) && WEXITSTATUS(status) != 0;
    EXPECT_TRUE(died_of_it || sanitizer_reported) << "status " << status;
  }
}

// A signal that no kernel raised, met after the driver installed its handler
// over another: it acts as that other handler would have, and the driver's
// handler stays for the next kernel. Each case runs in a process of its own,
// where the other handler comes before the driver's first launch.
TEST_F(FaultTest, ASignalFromOutsideKernelsActsAsThePreviousHandlerWouldAndKernelFaultsAreStillCaught) {
  enum class Then { DiesOfIt, Survives };
  struct Case {
    const char* previous;
    int signal;
    const char* how;
    Then then;
    int handler_calls;
  };
  std::vector<Case> cases;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE}) {
    cases.push_back({"default", signal, "raise", Then::DiesOfIt, 0});
    cases.push_back({"ignore", signal, "raise", Then::Survives, 0});
    cases.push_back({"handler", signal, "raise", Then::Survives, 1});
    cases.push_back({"siginfo-handler", signal, "raise", Then::Survives, 1});
  }
  // A fault of host code is raised by the machine: ignoring it is no option.
  cases.push_back({"default", SIGSEGV, "fault", Then::DiesOfIt, 0});
  cases.push_back({"ignore", SIGSEGV, "fault", Then::DiesOfIt, 0});

  const char* library_path = std::getenv("LD_LIBRARY_PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.previous) + " handler, " + strsignal(c.signal) + ", " + c.how);
    std::vector<std::string> command{FOREIGN_SIGNAL_CHILD_PATH, c.previous, std::to_string(c.signal), c.how};
    if (std::string emulator = FOREIGN_SIGNAL_CHILD_EMULATOR; !emulator.empty()) command.insert(command.begin(), emulator);
    const child_process::Output child =
        child_process::run_with_library_path(command, library_path != nullptr ? library_path : "");
    if (c.then == Then::DiesOfIt) {
      EXPECT_EQ(child.signal, c.signal) << "exit status " << child.exit_status;
      EXPECT_EQ(child.out, "") << "it dies of the signal itself, not later";
      continue;
    }
    EXPECT_EQ(child.exit_status, 0) << "signal " << child.signal << ", output: " << child.out;
    const std::string info = std::string(c.previous) == "siginfo-handler" ? "1" : "0";
    EXPECT_NE(child.out.find("survived, handler calls " + std::to_string(c.handler_calls) + ", with info " + info),
              std::string::npos)
        << child.out;
    const std::string next = kThreadSanitized ? "skipped" : std::to_string(CUDA_ERROR_ILLEGAL_ADDRESS);
    EXPECT_NE(child.out.find("next kernel's near-null store: " + next), std::string::npos) << child.out;
  }
}

// Peer access is not emulated (cuCtxEnablePeerAccess is not supported): a
// kernel handed another device's memory faults, as on a GPU without peer
// access. Managed memory is reachable from every device.
TEST_F(FaultTest, AKernelHandedAnotherDevicesMemoryFailsTheContext) {
  ASSERT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_SUCCESS);
  ASSERT_EQ(subdrv_set_device_count(2), 0);
  CUcontext other = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&other, 1), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSetCurrent(other), CUDA_SUCCESS);
  CUdeviceptr elsewhere = alloc(256), managed = 0;
  ASSERT_EQ(cuMemAllocManaged(&managed, 256, CU_MEM_ATTACH_GLOBAL), CUDA_SUCCESS);
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&context, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSetCurrent(context), CUDA_SUCCESS);

  EXPECT_EQ(fill_and_wait(managed, 64), CUDA_SUCCESS) << "managed memory of device 1";
  EXPECT_EQ(fill_and_wait(elsewhere, 64), CUDA_ERROR_ILLEGAL_ADDRESS) << "device memory of device 1";
  EXPECT_NE(logged_fault().find("parameter 2: buffer"), std::string::npos) << logged_fault();
  EXPECT_NE(logged_fault().find("of device 1"), std::string::npos) << logged_fault();
  replace_context();

  ASSERT_EQ(cuCtxSetCurrent(other), CUDA_SUCCESS);
  EXPECT_EQ(cuMemFree_v2(elsewhere), CUDA_SUCCESS);
  EXPECT_EQ(cuMemFree_v2(managed), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(1), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSetCurrent(context), CUDA_SUCCESS);
}

}  // namespace
