/*
 * Thin wrappers that turn cuBLAS status codes into CublasResult values. Calls go through the
 * access functions in sys, and CublasError::check combines the status with any out-parameter;
 * bound_library builds its error by hand instead. Nothing is kept here between calls: the handle
 * from create_handle carries the stream, workspace and modes set on it until destroy_handle. The
 * wrappers neither check arguments nor bind a context, so both are left to the caller.
 */
#include "nuvex/cublas/result.hpp"

#include <utility>

#include "lib.hpp"
#include "nuvex/cublas/sys.hpp"

namespace nuvex::cublas::result {
CublasResult<cublasHandle_t> create_handle() {
  cublasHandle_t handle = nullptr;
  return CublasError::check(sys::cublasCreate_v2(&handle), handle);
}

CublasResult<void> destroy_handle(cublasHandle_t handle) { return CublasError::check(sys::cublasDestroy_v2(handle)); }

CublasResult<void> set_stream(cublasHandle_t handle, cudaStream_t stream) {
  return CublasError::check(sys::cublasSetStream_v2(handle, stream));
}

CublasResult<cudaStream_t> get_stream(cublasHandle_t handle) {
  cudaStream_t stream = nullptr;
  return CublasError::check(sys::cublasGetStream_v2(handle, &stream), stream);
}

CublasResult<void> set_workspace(cublasHandle_t handle, void* workspace, std::size_t bytes) {
  return CublasError::check(sys::cublasSetWorkspace_v2(handle, workspace, bytes));
}

CublasResult<void> set_pointer_mode(cublasHandle_t handle, cublasPointerMode_t mode) {
  return CublasError::check(sys::cublasSetPointerMode_v2(handle, mode));
}

CublasResult<cublasPointerMode_t> get_pointer_mode(cublasHandle_t handle) {
  cublasPointerMode_t mode = CUBLAS_POINTER_MODE_HOST;
  return CublasError::check(sys::cublasGetPointerMode_v2(handle, &mode), mode);
}

CublasResult<void> set_math_mode(cublasHandle_t handle, cublasMath_t mode) {
  return CublasError::check(sys::cublasSetMathMode(handle, mode));
}

CublasResult<cublasMath_t> get_math_mode(cublasHandle_t handle) {
  cublasMath_t mode = CUBLAS_DEFAULT_MATH;
  return CublasError::check(sys::cublasGetMathMode(handle, &mode), mode);
}

CublasResult<int> get_version(cublasHandle_t handle) {
  int version = 0;
  return CublasError::check(sys::cublasGetVersion_v2(handle, &version), version);
}

CublasResult<int> get_property(libraryPropertyType type) {
  int value = 0;
  return CublasError::check(sys::cublasGetProperty(type, &value), value);
}

// The three version parts are separate library properties; each query writes through a pointer
// straight into the matching field of version.
CublasResult<BoundLibrary> bound_library() {
  LibraryVersion version;
  for (auto [type, part] : {std::pair{MAJOR_VERSION, &version.major}, std::pair{MINOR_VERSION, &version.minor},
                            std::pair{PATCH_LEVEL, &version.patch}}) {
    // The uncharged access leaves the layer counters as they were, whereas get_property is charged
    // like other calls. The first failing query ends the loop with its status as the error, so a
    // half-filled version is not returned.
    if (const cublasStatus_t status = sys::uncharged_get_property(type, part); status != CUBLAS_STATUS_SUCCESS) {
      return std::unexpected(CublasError{status});
    }
  }
  return BoundLibrary{lib::loaded_file(sys::culib().handle), version};
}

// Computes C = alpha * op(A) * op(B) + beta * C, with op(A) m x k and op(B) k x n. The handle's
// pointer mode decides whether alpha and beta are read as host or device addresses, so it must
// match what the caller passes.
CublasResult<void> sgemm(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m,
                         int n, int k, const float* alpha, const float* a, int lda, const float* b, int ldb,
                         const float* beta, float* c, int ldc) {
  return CublasError::check(sys::cublasSgemm_v2(handle, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc));
}

// Strides count elements, not bytes, between the starts of neighbouring matrices: with stride_a of
// 100, the third A begins at a + 200.
CublasResult<void> sgemm_strided_batched(cublasHandle_t handle, cublasOperation_t transa,
                                         cublasOperation_t transb, int m, int n, int k, const float* alpha,
                                         const float* a, int lda, long long stride_a, const float* b, int ldb,
                                         long long stride_b, const float* beta, float* c, int ldc,
                                         long long stride_c, int batch_count) {
  return CublasError::check(sys::cublasSgemmStridedBatched(handle, transa, transb, m, n, k, alpha, a, lda, stride_a, b, ldb,
                                              stride_b, beta, c, ldc, stride_c, batch_count));
}

// The matrix pointers are untyped, so a_type, b_type and c_type must describe the real elements.
// The type that alpha and beta point to depends on compute_type.
CublasResult<void> gemm_ex(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m,
                           int n, int k, const void* alpha, const void* a, cudaDataType a_type, int lda,
                           const void* b, cudaDataType b_type, int ldb, const void* beta, void* c,
                           cudaDataType c_type, int ldc, cublasComputeType_t compute_type,
                           cublasGemmAlgo_t algo) {
  return CublasError::check(sys::cublasGemmEx(handle, transa, transb, m, n, k, alpha, a, a_type, lda, b, b_type, ldb, beta, c,
                                 c_type, ldc, compute_type, algo));
}

}  // namespace nuvex::cublas::result
