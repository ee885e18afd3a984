// Our declarations of cuBLAS and cuBLASLt against NVIDIA's headers, checked
// at compile time: every access function's type, after mapping our types to
// NVIDIA's, must be the type of a function the header declares under that
// name (the one overload it picks, where the header adds C++ overloads);
// our records and enums must match NVIDIA's in size and alignment, and the
// values we name must be NVIDIA's. Built against each header set the build
// has (the target's CUDA 12.6 and 13.0 wheels); the
// build failing is the test failing.
#include <cstddef>
#include <type_traits>

#include "nuvex/cublas/sys.hpp"
#include "nuvex/cublaslt/sys.hpp"
#include "support/nvidia_signature.hpp"

#include <cublasLt.h>
#include <cublas_v2.h>

// The machine's default include path may hold another CUDA's headers; make
// sure these are the ones the build meant.
static_assert(CUBLAS_VER_MAJOR == NUVEX_EXPECTED_CUBLAS_MAJOR, "not the intended cuBLAS headers");

namespace ours = nuvex::cublas;
namespace ours_lt = nuvex::cublaslt;

#define NUVEX_SAME_TYPE(ns, name) NUVEX_STANDS_FOR(ns::name, ::name)
#define NUVEX_SAME_LAYOUT(ns, name) \
  NUVEX_SAME_TYPE(ns, name)         \
  static_assert(sizeof(ns::name) == sizeof(::name) && alignof(ns::name) == alignof(::name), #name);

NUVEX_SAME_LAYOUT(ours, cublasStatus_t)
NUVEX_SAME_LAYOUT(ours, cublasFillMode_t)
NUVEX_SAME_LAYOUT(ours, cublasDiagType_t)
NUVEX_SAME_LAYOUT(ours, cublasSideMode_t)
NUVEX_SAME_LAYOUT(ours, cublasOperation_t)
NUVEX_SAME_LAYOUT(ours, cublasPointerMode_t)
NUVEX_SAME_LAYOUT(ours, cublasAtomicsMode_t)
NUVEX_SAME_LAYOUT(ours, cublasMath_t)
NUVEX_SAME_LAYOUT(ours, cublasGemmAlgo_t)
NUVEX_SAME_LAYOUT(ours, cublasComputeType_t)
NUVEX_SAME_LAYOUT(ours, cudaDataType_t)
NUVEX_SAME_LAYOUT(ours, libraryPropertyType_t)
NUVEX_SAME_LAYOUT(ours, cuComplex)
NUVEX_SAME_LAYOUT(ours, cuDoubleComplex)
NUVEX_SAME_LAYOUT(ours, __half)
NUVEX_SAME_LAYOUT(ours, __nv_bfloat16)
NUVEX_SAME_TYPE(ours, cublasContext)
NUVEX_SAME_TYPE(ours_lt, cublasLtContext)
NUVEX_SAME_TYPE(ours_lt, cublasLtMatmulDescOpaque_t)
NUVEX_SAME_TYPE(ours_lt, cublasLtMatrixLayoutOpaque_t)
NUVEX_SAME_TYPE(ours_lt, cublasLtMatrixTransformDescOpaque_t)
NUVEX_SAME_TYPE(ours_lt, cublasLtMatmulPreferenceOpaque_t)
NUVEX_SAME_LAYOUT(ours_lt, cublasLtMatmulDescAttributes_t)
NUVEX_SAME_LAYOUT(ours_lt, cublasLtMatrixLayoutAttribute_t)
NUVEX_SAME_LAYOUT(ours_lt, cublasLtMatrixTransformDescAttributes_t)
NUVEX_SAME_LAYOUT(ours_lt, cublasLtMatmulPreferenceAttributes_t)
NUVEX_SAME_LAYOUT(ours_lt, cublasLtMatmulAlgoCapAttributes_t)
NUVEX_SAME_LAYOUT(ours_lt, cublasLtMatmulAlgoConfigAttributes_t)
NUVEX_SAME_LAYOUT(ours_lt, cublasLtMatmulAlgo_t)
NUVEX_SAME_LAYOUT(ours_lt, cublasLtMatmulHeuristicResult_t)
static_assert(offsetof(ours_lt::cublasLtMatmulHeuristicResult_t, workspaceSize) ==
              offsetof(::cublasLtMatmulHeuristicResult_t, workspaceSize));
static_assert(offsetof(ours_lt::cublasLtMatmulHeuristicResult_t, state) ==
              offsetof(::cublasLtMatmulHeuristicResult_t, state));
static_assert(offsetof(ours_lt::cublasLtMatmulHeuristicResult_t, wavesCount) ==
              offsetof(::cublasLtMatmulHeuristicResult_t, wavesCount));

#define NUVEX_SAME_VALUE(ns, name) static_assert(static_cast<long long>(ns::name) == static_cast<long long>(::name), #name);
#define NUVEX_STATUS_VALUE(name, value) NUVEX_SAME_VALUE(ours, name)
NUVEX_CUBLAS_STATUS_CODES(NUVEX_STATUS_VALUE)
NUVEX_SAME_VALUE(ours, CUBLAS_FILL_MODE_FULL)
NUVEX_SAME_VALUE(ours, CUBLAS_DIAG_UNIT)
NUVEX_SAME_VALUE(ours, CUBLAS_SIDE_RIGHT)
NUVEX_SAME_VALUE(ours, CUBLAS_OP_T)
NUVEX_SAME_VALUE(ours, CUBLAS_OP_C)
NUVEX_SAME_VALUE(ours, CUBLAS_OP_CONJG)
NUVEX_SAME_VALUE(ours, CUBLAS_POINTER_MODE_DEVICE)
NUVEX_SAME_VALUE(ours, CUBLAS_ATOMICS_ALLOWED)
NUVEX_SAME_VALUE(ours, CUBLAS_TF32_TENSOR_OP_MATH)
NUVEX_SAME_VALUE(ours, CUBLAS_MATH_DISALLOW_REDUCED_PRECISION_REDUCTION)
NUVEX_SAME_VALUE(ours, CUBLAS_GEMM_DEFAULT)
NUVEX_SAME_VALUE(ours, CUBLAS_GEMM_DEFAULT_TENSOR_OP)
NUVEX_SAME_VALUE(ours, CUBLAS_COMPUTE_16F)
NUVEX_SAME_VALUE(ours, CUBLAS_COMPUTE_32F)
NUVEX_SAME_VALUE(ours, CUBLAS_COMPUTE_32F_FAST_TF32)
NUVEX_SAME_VALUE(ours, CUBLAS_COMPUTE_64F)
NUVEX_SAME_VALUE(ours, CUBLAS_COMPUTE_32I_PEDANTIC)
NUVEX_SAME_VALUE(ours, CUDA_R_32F)
NUVEX_SAME_VALUE(ours, CUDA_R_16F)
NUVEX_SAME_VALUE(ours, CUDA_C_64F)
NUVEX_SAME_VALUE(ours, CUDA_R_8U)
NUVEX_SAME_VALUE(ours, CUDA_R_32I)
NUVEX_SAME_VALUE(ours, CUDA_R_16BF)
NUVEX_SAME_VALUE(ours, CUDA_C_16BF)
NUVEX_SAME_VALUE(ours, PATCH_LEVEL)
NUVEX_SAME_VALUE(ours_lt, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES)

// Initialising a pointer of our mapped type picks the header's declaration of
// exactly that type, also where the header adds C++ overloads (cublasGemmEx).
#define NUVEX_SAME_SIGNATURE(ns, name)                                                         \
  [[maybe_unused]] constexpr nuvex::testing::nvidia_type_t<std::remove_cvref_t<decltype(ns::sys::name)>>* \
      nvidia_##name = &::name;
#define NUVEX_CUBLAS_SIGNATURE(name, ret, params) NUVEX_SAME_SIGNATURE(ours, name)
#define NUVEX_CUBLASLT_SIGNATURE(name, ret, params) NUVEX_SAME_SIGNATURE(ours_lt, name)
NUVEX_CUBLAS_ENTRY_POINTS(NUVEX_CUBLAS_SIGNATURE)
NUVEX_CUBLASLT_ENTRY_POINTS(NUVEX_CUBLASLT_SIGNATURE)
