// Our declarations of cuBLAS and cuBLASLt against NVIDIA's headers, checked
// at compile time: every access function's type, after mapping our types to
// NVIDIA's, must be the type of a function the header declares under that
// name (the one overload it picks, where the header adds C++ overloads);
// our records and enums must match NVIDIA's in size and alignment, and the
// values we name must be NVIDIA's. Built against each header set the build
// has (the 12.6 wheel of the target, the CUDA 13 toolkit natively); the
// build failing is the test failing.
#include <cublasLt.h>
#include <cublas_v2.h>

#include <cstddef>
#include <type_traits>

#include "nuvex/cublas/sys.hpp"
#include "nuvex/cublaslt/sys.hpp"

// The machine's default include path may hold another CUDA's headers; make
// sure these are the ones the build meant.
static_assert(CUBLAS_VER_MAJOR == NUVEX_EXPECTED_CUBLAS_MAJOR, "not the intended cuBLAS headers");

namespace {

namespace ours = nuvex::cublas;
namespace ours_lt = nuvex::cublaslt;

// Our type -> NVIDIA's, through pointers, const and function types.
template <class T>
struct Nvidia {
  using type = T;
};
template <class T>
using nvidia_t = typename Nvidia<T>::type;
template <class T>
struct Nvidia<T*> {
  using type = nvidia_t<T>*;
};
template <class T>
struct Nvidia<const T> {
  using type = const nvidia_t<T>;
};
template <class R, class... Args>
struct Nvidia<R(Args...)> {
  using type = nvidia_t<R>(nvidia_t<Args>...);
};

#define NUVEX_SAME_TYPE(ns, ours_name, nvidia_name) \
  template <>                                       \
  struct Nvidia<ns::ours_name> {                    \
    using type = ::nvidia_name;                     \
  };
#define NUVEX_SAME_LAYOUT(ns, name)                                                     \
  NUVEX_SAME_TYPE(ns, name, name)                                                       \
  static_assert(sizeof(ns::name) == sizeof(::name) && alignof(ns::name) == alignof(::name), \
                #name " differs in size or alignment");

}  // namespace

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
NUVEX_SAME_TYPE(ours, cublasContext, cublasContext)
NUVEX_SAME_TYPE(ours_lt, cublasLtContext, cublasLtContext)
NUVEX_SAME_TYPE(ours_lt, cublasLtMatmulDescOpaque_t, cublasLtMatmulDescOpaque_t)
NUVEX_SAME_TYPE(ours_lt, cublasLtMatrixLayoutOpaque_t, cublasLtMatrixLayoutOpaque_t)
NUVEX_SAME_TYPE(ours_lt, cublasLtMatrixTransformDescOpaque_t, cublasLtMatrixTransformDescOpaque_t)
NUVEX_SAME_TYPE(ours_lt, cublasLtMatmulPreferenceOpaque_t, cublasLtMatmulPreferenceOpaque_t)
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

#define NUVEX_CUBLAS_ENTRY(name, ret, params)                                                      \
  [[maybe_unused]] constexpr nvidia_t<std::remove_reference_t<decltype(nuvex::cublas::sys::name)>>* \
      nvidia_##name = &::name;
#include "cublas/sys/cublas_entry_points.def"
#undef NUVEX_CUBLAS_ENTRY
#define NUVEX_CUBLASLT_ENTRY(name, ret, params)                                                        \
  [[maybe_unused]] constexpr nvidia_t<std::remove_reference_t<decltype(nuvex::cublaslt::sys::name)>>* \
      nvidia_##name = &::name;
#include "cublaslt/sys/cublaslt_entry_points.def"
#undef NUVEX_CUBLASLT_ENTRY
