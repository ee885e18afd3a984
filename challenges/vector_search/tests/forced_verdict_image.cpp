// A CPU kernel image whose "evaluate_total_distance" ignores its inputs and
// reports the total and error code that a test stored in its globals
// forced_total and forced_error_code, to reach verdicts the real kernel
// would not give.
#include <cstdint>
#include <cstring>

#include "kernel_image.h"

namespace {

float forced_total = 0.0f;
uint32_t forced_error_code = 0;

template <class T>
T* buffer(void** params, uint32_t i) {
  uint64_t address;
  std::memcpy(&address, params[i], sizeof address);
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

void run_evaluate_total_distance(void** params, const SubstituteLaunchShape*, SubstituteDim3) {
  *buffer<float>(params, 6) = forced_total;
  *buffer<uint32_t>(params, 7) = forced_error_code;
}

constexpr uint32_t evaluate_total_distance_params[] = {4, 4, 4, 8, 8, 8, 8, 8};

const SubstituteKernel kernels[] = {
    {"evaluate_total_distance", run_evaluate_total_distance, 8, evaluate_total_distance_params},
};

const SubstituteGlobal globals[] = {
    {"forced_total", &forced_total, sizeof forced_total},
    {"forced_error_code", &forced_error_code, sizeof forced_error_code},
};

const SubstituteKernelImage image = {SUBSTITUTE_KERNEL_IMAGE_ABI, 1, kernels, 2, globals};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SubstituteKernelImage*
substitute_kernel_image(void) {
  return &image;
}
