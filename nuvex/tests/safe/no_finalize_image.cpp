// A kernel image with one empty kernel and no "finalize_kernel".
#include "kernel_image.h"

namespace {

void run_empty(void**, const SubstituteLaunchShape*, SubstituteDim3) {}

const SubstituteKernel kernels[] = {{"empty_kernel", run_empty, 0, nullptr}};
const SubstituteKernelImage image = {SUBSTITUTE_KERNEL_IMAGE_ABI, 1, kernels, 0, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SubstituteKernelImage*
substitute_kernel_image(void) {
  return &image;
}
