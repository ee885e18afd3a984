// Marks functions that the kernels run on the device and that our CPU image
// and host tests run unchanged. Outside nvcc the marks vanish, so host builds
// need no CUDA headers.
#pragma once

#if defined(__CUDACC__)
#define VS_HOST_DEVICE __host__ __device__
#else
#define VS_HOST_DEVICE
#endif
