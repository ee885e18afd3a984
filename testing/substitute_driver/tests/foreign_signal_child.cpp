// A process of its own for fault_test: it installs a handler of a signal
// before the driver installs its own (at the first launch), then meets that
// signal outside kernel code, and, if it lives on, checks that a kernel's
// fault is still caught. Prints what happened on standard output.
//   foreign_signal_child default|ignore|handler|siginfo-handler SIGNAL raise|fault
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver_api.hpp"

namespace {

std::atomic<int> handler_calls{0};
std::atomic<int> handler_saw_info{0};

void count_call(int) { handler_calls.fetch_add(1); }

void count_call_with_info(int signal, siginfo_t* info, void*) {
  handler_calls.fetch_add(1);
  if (info != nullptr && info->si_signo == signal) handler_saw_info.fetch_add(1);
}

bool install_previous(const char* kind, int signal) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (std::strcmp(kind, "default") == 0) {
    action.sa_handler = SIG_DFL;
  } else if (std::strcmp(kind, "ignore") == 0) {
    action.sa_handler = SIG_IGN;
  } else if (std::strcmp(kind, "handler") == 0) {
    action.sa_handler = count_call;
  } else if (std::strcmp(kind, "siginfo-handler") == 0) {
    action.sa_sigaction = count_call_with_info;
    action.sa_flags = SA_SIGINFO;
  } else {
    return false;
  }
  return ::sigaction(signal, &action, nullptr) == 0;
}

// Runs fill_u32 writing one element next to address 0 (not at 0 itself,
// which UBSan would report first) and answers what the synchronisation after
// it says.
CUresult near_null_store(CUfunction fill) {
  uint32_t n = 1, value = 5;
  CUdeviceptr out = 16;
  void* params[] = {&n, &value, &out};
  if (CUresult r = cuLaunchKernel(fill, 1, 1, 1, 1, 1, 1, 0, nullptr, params, nullptr)) return r;
  return cuCtxSynchronize();
}

__attribute__((noinline)) void fault_in_host_code() { *static_cast<volatile int*>(nullptr) = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int signal = std::atoi(argv[2]);
  const bool raise_it = std::strcmp(argv[3], "raise") == 0;
  // A death of the signal is what some cases expect: no core file for it.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (!install_previous(argv[1], signal)) return 2;
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // what it printed shows also when it dies later

  CUcontext context = nullptr;
  CUmodule module = nullptr;
  CUfunction empty = nullptr, fill = nullptr;
  if (cuInit(0) != CUDA_SUCCESS || cuDevicePrimaryCtxRetain(&context, 0) != CUDA_SUCCESS ||
      cuCtxSetCurrent(context) != CUDA_SUCCESS || cuModuleLoad(&module, TEST_IMAGE_PATH) != CUDA_SUCCESS ||
      cuModuleGetFunction(&empty, module, "empty_kernel") != CUDA_SUCCESS ||
      cuModuleGetFunction(&fill, module, "fill_u32") != CUDA_SUCCESS) {
    return 3;
  }
  // The driver's handler is installed at the first launch.
  if (cuLaunchKernel(empty, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr) != CUDA_SUCCESS ||
      cuCtxSynchronize() != CUDA_SUCCESS) {
    return 3;
  }

  if (raise_it) {
    ::raise(signal);
  } else {
    fault_in_host_code();
  }
  std::printf("survived, handler calls %d, with info %d\n", handler_calls.load(), handler_saw_info.load());
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  // Kernel faults through a signal are not caught reliably under
  // ThreadSanitizer (driver_fixture.hpp).
  std::printf("next kernel's near-null store: skipped\n");
  return 0;
#endif
#endif
  std::printf("next kernel's near-null store: %d\n", static_cast<int>(near_null_store(fill)));
  return 0;
}
