// Prints the host memory that stream-ordered memory costs when it is freed
// on another stream than the one that allocates it, beside the most memory
// that was live at once: 32 MiB allocated on one stream and freed on a
// second, which waits for the first, synchronised every 100 rounds. The
// allocating stream never waits for a free, so no allocation can reuse
// freed memory. Not a test.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control.h"
#include "driver_api.hpp"

namespace {

// A field of /proc/self/status, in KiB.
long status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, length) == 0) value = std::atol(line + length);
  }
  std::fclose(f);
  return value;
}

bool ok(CUresult r, const char* what) {
  if (r != CUDA_SUCCESS) std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(r));
  return r == CUDA_SUCCESS;
}

}  // namespace

int main() {
  constexpr size_t kBytes = size_t{32} << 20;
  constexpr int kRounds = 1000;
  constexpr int kRoundsPerSynchronisation = 100;
  subdrv_call_log_enable(0);
  subdrv_set_device_attribute(-1, 115, 1);  // memory pools
  CUcontext context = nullptr;
  CUstream allocating = nullptr, freeing = nullptr;
  if (!ok(cuInit(0), "cuInit") || !ok(cuDevicePrimaryCtxRetain(&context, 0), "retain") ||
      !ok(cuCtxSetCurrent(context), "set current") ||
      !ok(cuStreamCreate(&allocating, CU_STREAM_NON_BLOCKING), "cuStreamCreate") ||
      !ok(cuStreamCreate(&freeing, CU_STREAM_NON_BLOCKING), "cuStreamCreate")) {
    return 1;
  }
  const long before_kib = status_kib("VmRSS:");
  for (int i = 0; i < kRounds; ++i) {
    CUdeviceptr p = 0;
    CUevent allocated = nullptr;
    if (!ok(cuMemAllocAsync(&p, kBytes, allocating), "cuMemAllocAsync") ||
        !ok(cuEventCreate(&allocated, CU_EVENT_DISABLE_TIMING), "cuEventCreate") ||
        !ok(cuEventRecord(allocated, allocating), "cuEventRecord") ||
        !ok(cuStreamWaitEvent(freeing, allocated, 0), "cuStreamWaitEvent") ||
        !ok(cuEventDestroy_v2(allocated), "cuEventDestroy") || !ok(cuMemFreeAsync(p, freeing), "cuMemFreeAsync")) {
      return 1;
    }
    if (i % kRoundsPerSynchronisation == kRoundsPerSynchronisation - 1) cuCtxSynchronize();
  }
  cuCtxSynchronize();
  const double mib = 1024;
  std::printf("%-44s %10s\n", "32 MiB allocated and freed on another stream", "MiB");
  std::printf("%-44s %10.0f\n", "most live at once", static_cast<double>(kBytes >> 20));
  std::printf("%-44s %10.0f\n", "peak resident, over the start", (status_kib("VmHWM:") - before_kib) / mib);
  std::printf("%-44s %10.0f\n", "resident at the end, over the start", (status_kib("VmRSS:") - before_kib) / mib);
  cuStreamDestroy_v2(allocating);
  cuStreamDestroy_v2(freeing);
  cuDevicePrimaryCtxRelease_v2(0);
  return 0;
}
