// cuBLASLt calls as fallible operations: each calls its entry point (which
// binds cuBLASLt on first use; cuBLASLt is never charged) with local storage
// for the out-values, and returns the value on CUBLAS_STATUS_SUCCESS or a
// CublasLtError holding the library's status unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "nuvex/bound_library_report.hpp"
#include "nuvex/cublaslt/error.hpp"
#include "nuvex/cublaslt/types.hpp"

namespace nuvex::cublaslt::result {

CublasLtResult<cublasLtHandle_t> create_handle();
CublasLtResult<void> destroy_handle(cublasLtHandle_t handle);
// The library's version as one number (major * 10000 + minor * 100 + patch).
std::size_t get_version();
// The cuBLASLt file the search bound and get_version's version.
BoundLibrary bound_library();

CublasLtResult<cublasLtMatmulDesc_t> create_matmul_desc(cublasComputeType_t compute_type,
                                                        cudaDataType_t scale_type);
CublasLtResult<void> destroy_matmul_desc(cublasLtMatmulDesc_t desc);
CublasLtResult<void> set_matmul_desc_attribute(cublasLtMatmulDesc_t desc, cublasLtMatmulDescAttributes_t attribute,
                                               const void* value, std::size_t bytes);

CublasLtResult<cublasLtMatrixLayout_t> create_matrix_layout(cudaDataType type, std::uint64_t rows,
                                                            std::uint64_t cols, std::int64_t ld);
CublasLtResult<void> destroy_matrix_layout(cublasLtMatrixLayout_t layout);

CublasLtResult<cublasLtMatmulPreference_t> create_matmul_preference();
CublasLtResult<void> destroy_matmul_preference(cublasLtMatmulPreference_t preference);
CublasLtResult<void> set_matmul_preference_attribute(cublasLtMatmulPreference_t preference,
                                                     cublasLtMatmulPreferenceAttributes_t attribute,
                                                     const void* value, std::size_t bytes);

// The best algorithm the library's heuristic offers, or none when it has none.
CublasLtResult<std::optional<cublasLtMatmulHeuristicResult_t>> matmul_algo_get_heuristic(
    cublasLtHandle_t handle, cublasLtMatmulDesc_t desc, cublasLtMatrixLayout_t a, cublasLtMatrixLayout_t b,
    cublasLtMatrixLayout_t c, cublasLtMatrixLayout_t d, cublasLtMatmulPreference_t preference);

CublasLtResult<void> matmul(cublasLtHandle_t handle, cublasLtMatmulDesc_t desc, const void* alpha, const void* a,
                            cublasLtMatrixLayout_t a_layout, const void* b, cublasLtMatrixLayout_t b_layout,
                            const void* beta, const void* c, cublasLtMatrixLayout_t c_layout, void* d,
                            cublasLtMatrixLayout_t d_layout, const cublasLtMatmulAlgo_t* algo, void* workspace,
                            std::size_t workspace_bytes, cudaStream_t stream);

}  // namespace nuvex::cublaslt::result
