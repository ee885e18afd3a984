// Prints what the substitute driver costs per operation, measured side by
// side in one run: a launch and synchronise round trip, queued launches, and a
// large grid run on the block pool against the same grid as one block loop.
#include <chrono>
#include <cstdio>
#include <vector>

#include "control.h"
#include "driver_api.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ok(CUresult r, const char* what) {
  if (r != CUDA_SUCCESS) std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(r));
  return r == CUDA_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const char* image = argc > 1 ? argv[1] : TEST_IMAGE_PATH;
  subdrv_call_log_enable(0);  // measure the emulation, not the log
  CUcontext context = nullptr;
  CUmodule module = nullptr;
  CUfunction empty = nullptr, fill = nullptr;
  CUstream stream = nullptr;
  if (!ok(cuInit(0), "cuInit") || !ok(cuDevicePrimaryCtxRetain(&context, 0), "retain") ||
      !ok(cuCtxSetCurrent(context), "set current") || !ok(cuModuleLoad(&module, image), "cuModuleLoad") ||
      !ok(cuModuleGetFunction(&empty, module, "empty_kernel"), "empty_kernel") ||
      !ok(cuModuleGetFunction(&fill, module, "fill_u32"), "fill_u32") ||
      !ok(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), "cuStreamCreate")) {
    return 1;
  }

  const int round_trips = 2000;
  auto start = Clock::now();
  for (int i = 0; i < round_trips; ++i) {
    cuLaunchKernel(empty, 1, 1, 1, 1, 1, 1, 0, stream, nullptr, nullptr);
    cuStreamSynchronize(stream);
  }
  const double round_trip_us = seconds_since(start) / round_trips * 1e6;

  const int queued = 20000;
  start = Clock::now();
  for (int i = 0; i < queued; ++i) cuLaunchKernel(empty, 1, 1, 1, 1, 1, 1, 0, stream, nullptr, nullptr);
  cuStreamSynchronize(stream);
  const double queued_us = seconds_since(start) / queued * 1e6;

  // The same 16 Mi threads as 16384 blocks (spread over the pool) and as one
  // grid of 1 block per launch run 16384 times on the stream's own thread.
  const uint32_t n = 1u << 24, value = 3;
  CUdeviceptr out = 0;
  cuMemAlloc_v2(&out, size_t{n} * 4);
  void* params[] = {const_cast<uint32_t*>(&n), const_cast<uint32_t*>(&value), &out};
  cuLaunchKernel(fill, n / 1024, 1, 1, 1024, 1, 1, 0, stream, params, nullptr);  // warm the pool
  cuStreamSynchronize(stream);
  start = Clock::now();
  cuLaunchKernel(fill, n / 1024, 1, 1, 1024, 1, 1, 0, stream, params, nullptr);
  cuStreamSynchronize(stream);
  const double pooled_ms = seconds_since(start) * 1e3;
  start = Clock::now();
  for (uint32_t b = 0; b < n / 1024; ++b) {
    CUdeviceptr part = out + size_t{b} * 4096;
    const uint32_t count = 1024;
    void* part_params[] = {const_cast<uint32_t*>(&count), const_cast<uint32_t*>(&value), &part};
    cuLaunchKernel(fill, 1, 1, 1, 1024, 1, 1, 0, stream, part_params, nullptr);
  }
  cuStreamSynchronize(stream);
  const double serial_ms = seconds_since(start) * 1e3;

  std::printf("launch + synchronise round trip: %.1f us\n", round_trip_us);
  std::printf("queued empty launch:             %.2f us\n", queued_us);
  std::printf("16 Mi-thread fill, pooled grid:  %.1f ms\n", pooled_ms);
  std::printf("same fill, one block per launch: %.1f ms (pooled is %.2fx faster)\n", serial_ms,
              serial_ms / pooled_ms);

  cuMemFree_v2(out);
  cuStreamDestroy_v2(stream);
  cuModuleUnload(module);
  cuDevicePrimaryCtxRelease_v2(0);
  return subdrv_nothing_live() ? 0 : 1;
}
