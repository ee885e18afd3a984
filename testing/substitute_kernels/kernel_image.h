/* The CPU kernel image that our substitute CUDA driver loads in place of a
 * cubin. An image is a shared object exporting substitute_kernel_image();
 * cuModuleLoad opens it by path, cuModuleLoadData from bytes in memory.
 * Device addresses in this world are host addresses, so kernels dereference
 * their buffer parameters directly.
 *
 * The driver calls run_block once per block of the grid, spreading blocks over
 * its worker threads; run_block runs every thread of its block in turn (no
 * kernel here synchronises threads within a block). */
#ifndef SUBSTITUTE_KERNEL_IMAGE_H
#define SUBSTITUTE_KERNEL_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SUBSTITUTE_KERNEL_IMAGE_ABI 1

typedef struct SubstituteDim3 {
  uint32_t x, y, z;
} SubstituteDim3;

typedef struct SubstituteLaunchShape {
  SubstituteDim3 grid;
  SubstituteDim3 block;
  uint32_t shared_mem_bytes;
} SubstituteLaunchShape;

/* params: one pointer per kernel parameter, to the parameter's value (as
 * cuLaunchKernel's kernelParams). */
typedef void (*SubstituteRunBlock)(void** params, const SubstituteLaunchShape* shape,
                                   SubstituteDim3 block_index);

typedef struct SubstituteKernel {
  const char* name;
  SubstituteRunBlock run_block;
  uint32_t param_count;
  const uint32_t* param_sizes; /* bytes of each parameter, in order */
} SubstituteKernel;

/* A module-scope device variable (cuModuleGetGlobal). */
typedef struct SubstituteGlobal {
  const char* name;
  void* address;
  size_t bytes;
} SubstituteGlobal;

typedef struct SubstituteKernelImage {
  uint32_t abi_version; /* SUBSTITUTE_KERNEL_IMAGE_ABI */
  uint32_t kernel_count;
  const SubstituteKernel* kernels;
  uint32_t global_count;
  const SubstituteGlobal* globals;
} SubstituteKernelImage;

#define SUBSTITUTE_KERNEL_IMAGE_SYMBOL "substitute_kernel_image"
typedef const SubstituteKernelImage* (*SubstituteKernelImageFn)(void);

/* Device-side asserts. An image whose kernels call assert() links
 * testing::kernel_image_device_assert: it gives the image its own
 * __assert_fail, hidden so that the image's calls bind to it rather than to
 * the C library's, which calls the handler stored in the image's variable
 * SUBSTITUTE_ASSERT_HANDLER_SYMBOL. The driver stores its handler there when
 * it loads the image; the handler does not return, it ends the kernel, and
 * the context then answers CUDA_ERROR_ASSERT. Without a handler the failed
 * assert traps. */
typedef void (*SubstituteAssertHandler)(const char* expression, const char* file, unsigned int line,
                                        const char* function);
#define SUBSTITUTE_ASSERT_HANDLER_SYMBOL "substitute_assert_handler"

#ifdef __cplusplus
}
#endif

#endif
