// cuBLAS's types as this layer declares them, from the library's published
// API: the status code, the handle, the BLAS option enums, the element and
// compute types, and the complex and half-precision element layouts. They
// live in nuvex::cublas (spelled as NVIDIA spells them) so that a unit may
// see NVIDIA's own declarations beside them. cuBLASLt uses them too.
#pragma once

#include <cstddef>
#include <cstdint>

// The driver's stream type, the same type as nuvex/driver/types.hpp's CUstream.
struct CUstream_st;

namespace nuvex::cublas {

// X(name, value) over every member, ascending by value.
#define NUVEX_CUBLAS_STATUS_CODES(X)   \
  X(CUBLAS_STATUS_SUCCESS, 0)          \
  X(CUBLAS_STATUS_NOT_INITIALIZED, 1)  \
  X(CUBLAS_STATUS_ALLOC_FAILED, 3)     \
  X(CUBLAS_STATUS_INVALID_VALUE, 7)    \
  X(CUBLAS_STATUS_ARCH_MISMATCH, 8)    \
  X(CUBLAS_STATUS_MAPPING_ERROR, 11)   \
  X(CUBLAS_STATUS_EXECUTION_FAILED, 13) \
  X(CUBLAS_STATUS_INTERNAL_ERROR, 14)  \
  X(CUBLAS_STATUS_NOT_SUPPORTED, 15)   \
  X(CUBLAS_STATUS_LICENSE_ERROR, 16)

enum cublasStatus_t : int {
#define NUVEX_CUBLAS_STATUS_MEMBER(name, value) name = value,
  NUVEX_CUBLAS_STATUS_CODES(NUVEX_CUBLAS_STATUS_MEMBER)
#undef NUVEX_CUBLAS_STATUS_MEMBER
};

struct cublasContext;
using cublasHandle_t = cublasContext*;
using cudaStream_t = ::CUstream_st*;

enum cublasFillMode_t : int { CUBLAS_FILL_MODE_LOWER = 0, CUBLAS_FILL_MODE_UPPER = 1, CUBLAS_FILL_MODE_FULL = 2 };
enum cublasDiagType_t : int { CUBLAS_DIAG_NON_UNIT = 0, CUBLAS_DIAG_UNIT = 1 };
enum cublasSideMode_t : int { CUBLAS_SIDE_LEFT = 0, CUBLAS_SIDE_RIGHT = 1 };
enum cublasOperation_t : int {
  CUBLAS_OP_N = 0,
  CUBLAS_OP_T = 1,
  CUBLAS_OP_C = 2,
  CUBLAS_OP_HERMITAN = 2,
  CUBLAS_OP_CONJG = 3,
};
enum cublasPointerMode_t : int { CUBLAS_POINTER_MODE_HOST = 0, CUBLAS_POINTER_MODE_DEVICE = 1 };
enum cublasAtomicsMode_t : int { CUBLAS_ATOMICS_NOT_ALLOWED = 0, CUBLAS_ATOMICS_ALLOWED = 1 };
enum cublasMath_t : int {
  CUBLAS_DEFAULT_MATH = 0,
  CUBLAS_TENSOR_OP_MATH = 1,
  CUBLAS_PEDANTIC_MATH = 2,
  CUBLAS_TF32_TENSOR_OP_MATH = 3,
  CUBLAS_MATH_DISALLOW_REDUCED_PRECISION_REDUCTION = 16,
};
// Only the algorithm choices a caller of this layer names.
enum cublasGemmAlgo_t : int { CUBLAS_GEMM_DEFAULT = -1, CUBLAS_GEMM_DEFAULT_TENSOR_OP = 99 };
enum cublasComputeType_t : int {
  CUBLAS_COMPUTE_16F = 64,
  CUBLAS_COMPUTE_16F_PEDANTIC = 65,
  CUBLAS_COMPUTE_32F = 68,
  CUBLAS_COMPUTE_32F_PEDANTIC = 69,
  CUBLAS_COMPUTE_32F_FAST_16F = 74,
  CUBLAS_COMPUTE_32F_FAST_16BF = 75,
  CUBLAS_COMPUTE_32F_FAST_TF32 = 77,
  CUBLAS_COMPUTE_64F = 70,
  CUBLAS_COMPUTE_64F_PEDANTIC = 71,
  CUBLAS_COMPUTE_32I = 72,
  CUBLAS_COMPUTE_32I_PEDANTIC = 73,
};

// The CUDA libraries' shared element-type and version-query enums.
enum cudaDataType_t : int {
  CUDA_R_32F = 0,
  CUDA_R_64F = 1,
  CUDA_R_16F = 2,
  CUDA_R_8I = 3,
  CUDA_C_32F = 4,
  CUDA_C_64F = 5,
  CUDA_C_16F = 6,
  CUDA_C_8I = 7,
  CUDA_R_8U = 8,
  CUDA_C_8U = 9,
  CUDA_R_32I = 10,
  CUDA_C_32I = 11,
  CUDA_R_16BF = 14,
  CUDA_C_16BF = 15,
};
using cudaDataType = cudaDataType_t;
enum libraryPropertyType_t : int { MAJOR_VERSION = 0, MINOR_VERSION = 1, PATCH_LEVEL = 2 };
using libraryPropertyType = libraryPropertyType_t;

struct alignas(8) cuComplex {
  float x, y;
};
struct alignas(16) cuDoubleComplex {
  double x, y;
};
// Half and bfloat16 elements travel only through device pointers here.
struct alignas(2) __half {
  unsigned short bits;
};
struct alignas(2) __nv_bfloat16 {
  unsigned short bits;
};

using cublasLogCallback = void (*)(const char* msg);

}  // namespace nuvex::cublas
