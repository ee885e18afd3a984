// The C library headers that the kernels include, for NVRTC, which brings
// none of its own: the fixed-width integers as a 64-bit Linux host's C
// library declares them, so that the device code sees the types nvcc's
// build sees.
#pragma once

typedef signed char int8_t;
typedef short int16_t;
typedef int int32_t;
typedef long int64_t;
typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef unsigned long uint64_t;

#define UINT32_MAX 0xffffffffu
#define UINT64_MAX 0xfffffffffffffffful
