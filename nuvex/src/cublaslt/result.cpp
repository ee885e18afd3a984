/*
 * Thin wrappers that turn cuBLASLt status codes into CublasLtResult values. A multiplication is
 * assembled from separately created objects: a handle, an operation descriptor, one layout per
 * matrix and, for choosing an algorithm, a preference. matmul_algo_get_heuristic takes these and
 * yields an algorithm that can be passed to matmul. Each create has a matching destroy that the
 * caller must call, as nothing here owns the objects.
 */
#include "nuvex/cublaslt/result.hpp"

#include "lib.hpp"
#include "nuvex/cublaslt/sys.hpp"
#include "nuvex/try.hpp"

namespace nuvex::cublaslt::result {
CublasLtResult<cublasLtHandle_t> create_handle() {
  cublasLtHandle_t handle = nullptr;
  return CublasLtError::check(sys::cublasLtCreate(&handle), handle);
}

CublasLtResult<void> destroy_handle(cublasLtHandle_t handle) { return CublasLtError::check(sys::cublasLtDestroy(handle)); }

// The library returns the number directly, without a status, so there is no error to pass on.
std::size_t get_version() { return sys::cublasLtGetVersion(); }

BoundLibrary bound_library() {
  const auto version = static_cast<int>(get_version());
  // Two decimal digits each for minor and patch: 120304 gives 12, then 1203 % 100 = 3, then 4.
  return {lib::loaded_file(sys::culib().handle), {version / 10000, version / 100 % 100, version % 100}};
}

CublasLtResult<cublasLtMatmulDesc_t> create_matmul_desc(cublasComputeType_t compute_type,
                                                        cudaDataType_t scale_type) {
  cublasLtMatmulDesc_t desc = nullptr;
  return CublasLtError::check(sys::cublasLtMatmulDescCreate(&desc, compute_type, scale_type), desc);
}

CublasLtResult<void> destroy_matmul_desc(cublasLtMatmulDesc_t desc) {
  return CublasLtError::check(sys::cublasLtMatmulDescDestroy(desc));
}

// The value is untyped, so bytes must be the size of the type this attribute expects, and value
// must point to that many readable bytes.
CublasLtResult<void> set_matmul_desc_attribute(cublasLtMatmulDesc_t desc, cublasLtMatmulDescAttributes_t attribute,
                                               const void* value, std::size_t bytes) {
  return CublasLtError::check(sys::cublasLtMatmulDescSetAttribute(desc, attribute, value, bytes));
}

// Describes shape and element type only; the data pointer is given later to matmul. ld counts
// elements, not bytes.
CublasLtResult<cublasLtMatrixLayout_t> create_matrix_layout(cudaDataType type, std::uint64_t rows,
                                                            std::uint64_t cols, std::int64_t ld) {
  cublasLtMatrixLayout_t layout = nullptr;
  return CublasLtError::check(sys::cublasLtMatrixLayoutCreate(&layout, type, rows, cols, ld), layout);
}

CublasLtResult<void> destroy_matrix_layout(cublasLtMatrixLayout_t layout) {
  return CublasLtError::check(sys::cublasLtMatrixLayoutDestroy(layout));
}

CublasLtResult<cublasLtMatmulPreference_t> create_matmul_preference() {
  cublasLtMatmulPreference_t preference = nullptr;
  return CublasLtError::check(sys::cublasLtMatmulPreferenceCreate(&preference), preference);
}

CublasLtResult<void> destroy_matmul_preference(cublasLtMatmulPreference_t preference) {
  return CublasLtError::check(sys::cublasLtMatmulPreferenceDestroy(preference));
}

// Follows the same rule as set_matmul_desc_attribute: bytes must match the attribute's type. A
// limit on workspace size is set this way, before the heuristic is asked.
CublasLtResult<void> set_matmul_preference_attribute(cublasLtMatmulPreference_t preference,
                                                     cublasLtMatmulPreferenceAttributes_t attribute,
                                                     const void* value, std::size_t bytes) {
  return CublasLtError::check(sys::cublasLtMatmulPreferenceSetAttribute(preference, attribute, value, bytes));
}

// Asks for a single candidate, the library's best. Success can still mean an empty optional, so
// callers must check both the result and the optional inside it.
CublasLtResult<std::optional<cublasLtMatmulHeuristicResult_t>> matmul_algo_get_heuristic(
    cublasLtHandle_t handle, cublasLtMatmulDesc_t desc, cublasLtMatrixLayout_t a, cublasLtMatrixLayout_t b,
    cublasLtMatrixLayout_t c, cublasLtMatrixLayout_t d, cublasLtMatmulPreference_t preference) {
  cublasLtMatmulHeuristicResult_t best{};
  int returned = 0;
  NUVEX_RETURN_IF_ERROR(CublasLtError::check(
      sys::cublasLtMatmulAlgoGetHeuristic(handle, desc, a, b, c, d, preference, 1, &best, &returned)));
  // The call succeeded but offered no algorithm; best is still zeroed and must not be handed out
  // as a choice.
  if (returned < 1) return std::optional<cublasLtMatmulHeuristicResult_t>();
  return best;
}

// Computes D = alpha * op(A) * op(B) + beta * C, reading C and writing D through separate
// pointers. The stream is given on each call, not stored in the handle as in cuBLAS. A null algo
// leaves the choice to the library; otherwise workspace_bytes must cover what the chosen algorithm
// needs.
CublasLtResult<void> matmul(cublasLtHandle_t handle, cublasLtMatmulDesc_t desc, const void* alpha, const void* a,
                            cublasLtMatrixLayout_t a_layout, const void* b, cublasLtMatrixLayout_t b_layout,
                            const void* beta, const void* c, cublasLtMatrixLayout_t c_layout, void* d,
                            cublasLtMatrixLayout_t d_layout, const cublasLtMatmulAlgo_t* algo, void* workspace,
                            std::size_t workspace_bytes, cudaStream_t stream) {
  return CublasLtError::check(sys::cublasLtMatmul(handle, desc, alpha, a, a_layout, b, b_layout, beta, c, c_layout, d, d_layout,
                                   algo, workspace, workspace_bytes, stream));
}

}  // namespace nuvex::cublaslt::result
