// cuBLAS calls as fallible operations: each calls its entry point (which
// charges the GPU-layer counters and binds cuBLAS on first use) with local
// storage for the out-values, and returns the value on CUBLAS_STATUS_SUCCESS
// or a CublasError holding the library's status unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nuvex/bound_library_report.hpp"
#include "nuvex/cublas/error.hpp"
#include "nuvex/cublas/types.hpp"

namespace nuvex::cublas::result {

CublasResult<cublasHandle_t> create_handle();
CublasResult<void> destroy_handle(cublasHandle_t handle);
CublasResult<void> set_stream(cublasHandle_t handle, cudaStream_t stream);
CublasResult<cudaStream_t> get_stream(cublasHandle_t handle);
CublasResult<void> set_workspace(cublasHandle_t handle, void* workspace, std::size_t bytes);
CublasResult<void> set_pointer_mode(cublasHandle_t handle, cublasPointerMode_t mode);
CublasResult<cublasPointerMode_t> get_pointer_mode(cublasHandle_t handle);
CublasResult<void> set_math_mode(cublasHandle_t handle, cublasMath_t mode);
CublasResult<cublasMath_t> get_math_mode(cublasHandle_t handle);
// The library's version as one number (major * 10000 + minor * 100 + patch).
CublasResult<int> get_version(cublasHandle_t handle);
CublasResult<int> get_property(libraryPropertyType type);
// The cuBLAS file the search bound and its version, asked without a handle
// and without charging (sys::uncharged_get_property).
CublasResult<BoundLibrary> bound_library();

// C = alpha op(A) op(B) + beta C, column-major, device or host scalars by the
// handle's pointer mode.
CublasResult<void> sgemm(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m,
                         int n, int k, const float* alpha, const float* a, int lda, const float* b, int ldb,
                         const float* beta, float* c, int ldc);
CublasResult<void> sgemm_strided_batched(cublasHandle_t handle, cublasOperation_t transa,
                                         cublasOperation_t transb, int m, int n, int k, const float* alpha,
                                         const float* a, int lda, long long stride_a, const float* b, int ldb,
                                         long long stride_b, const float* beta, float* c, int ldc,
                                         long long stride_c, int batch_count);
CublasResult<void> gemm_ex(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m,
                           int n, int k, const void* alpha, const void* a, cudaDataType a_type, int lda,
                           const void* b, cudaDataType b_type, int ldb, const void* beta, void* c,
                           cudaDataType c_type, int ldc, cublasComputeType_t compute_type,
                           cublasGemmAlgo_t algo);

}  // namespace nuvex::cublas::result
