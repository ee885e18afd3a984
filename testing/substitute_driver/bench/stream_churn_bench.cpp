// Prints whether stream operations get slower as streams come and go: the
// cost of a round of short-lived streams over the first and the last thousand
// of 20,000 rounds, side by side with their ratio (about 1 when the cost does
// not grow with the streams destroyed before), and the largest ordering
// record left at the end.
//   substitute_driver_stream_churn_bench [rounds]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "control.h"
#include "driver_api.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWindow = 1000;  // rounds timed at each end

struct Setup {
  CUfunction empty = nullptr;
  CUstream main_stream = nullptr;
  CUevent forked = nullptr, joined = nullptr;
};

// A side stream forked from the main stream and joined back, then destroyed.
void fork_join_round(const Setup& s) {
  CUstream side = nullptr;
  cuStreamCreate(&side, CU_STREAM_NON_BLOCKING);
  cuEventRecord(s.forked, s.main_stream);
  cuStreamWaitEvent(side, s.forked, 0);
  cuLaunchKernel(s.empty, 1, 1, 1, 1, 1, 1, 0, side, nullptr, nullptr);
  cuEventRecord(s.joined, side);
  cuStreamWaitEvent(s.main_stream, s.joined, 0);
  cuStreamDestroy_v2(side);
  cuStreamSynchronize(s.main_stream);
}

// A blocking stream with work of its own and work on the null stream.
void blocking_round(const Setup& s) {
  CUstream side = nullptr;
  cuStreamCreate(&side, CU_STREAM_DEFAULT);
  cuLaunchKernel(s.empty, 1, 1, 1, 1, 1, 1, 0, side, nullptr, nullptr);
  cuLaunchKernel(s.empty, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr);
  cuStreamDestroy_v2(side);
  cuStreamSynchronize(nullptr);
}

double microseconds_per_round(void (*round)(const Setup&), const Setup& s, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) round(s);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

void measure(const char* what, void (*round)(const Setup&), const Setup& s, int rounds) {
  const double first = microseconds_per_round(round, s, kWindow);
  for (int i = 2 * kWindow; i < rounds; ++i) round(s);
  const double last = microseconds_per_round(round, s, kWindow);
  std::printf("%-44s first %d: %8.1f us/round, last %d: %8.1f us/round, last/first %.2f, largest record %zu\n",
              what, kWindow, first, kWindow, last, last / first, subdrv_largest_ordering_record());
}

bool ok(CUresult r, const char* what) {
  if (r != CUDA_SUCCESS) std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(r));
  return r == CUDA_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (rounds < 2 * kWindow) {
    std::fprintf(stderr, "at least %d rounds\n", 2 * kWindow);
    return 2;
  }
  subdrv_call_log_enable(0);  // measure the emulation, not the log
  CUcontext context = nullptr;
  CUmodule module = nullptr;
  Setup s;
  if (!ok(cuInit(0), "cuInit") || !ok(cuDevicePrimaryCtxRetain(&context, 0), "retain") ||
      !ok(cuCtxSetCurrent(context), "set current") || !ok(cuModuleLoad(&module, TEST_IMAGE_PATH), "cuModuleLoad") ||
      !ok(cuModuleGetFunction(&s.empty, module, "empty_kernel"), "empty_kernel") ||
      !ok(cuStreamCreate(&s.main_stream, CU_STREAM_NON_BLOCKING), "cuStreamCreate") ||
      !ok(cuEventCreate(&s.forked, CU_EVENT_DISABLE_TIMING), "cuEventCreate") ||
      !ok(cuEventCreate(&s.joined, CU_EVENT_DISABLE_TIMING), "cuEventCreate")) {
    return 1;
  }
  std::printf("%d rounds each\n", rounds);
  measure("fork/join of non-blocking streams", fork_join_round, s, rounds);
  measure("blocking streams with null-stream work", blocking_round, s, rounds);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %.0f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);

  cuEventDestroy_v2(s.forked);
  cuEventDestroy_v2(s.joined);
  cuStreamDestroy_v2(s.main_stream);
  cuModuleUnload(module);
  cuDevicePrimaryCtxRelease_v2(0);
  return subdrv_nothing_live() ? 0 : 1;
}
