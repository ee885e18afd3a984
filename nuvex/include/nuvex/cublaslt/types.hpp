// cuBLASLt's types as this layer declares them, from the library's published
// API: the handle, the descriptor handles (opaque, made by the library), the
// attribute enums (values passed through, not named here), the algorithm and
// heuristic-result records that callers hold by value, the logger callback.
// Status codes, element and compute types are cuBLAS's (nuvex/cublas/types.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "nuvex/cublas/types.hpp"

namespace nuvex::cublaslt {

using cublas::cublasComputeType_t;
using cublas::cublasStatus_t;
using cublas::cudaDataType;
using cublas::cudaDataType_t;
using cublas::cudaStream_t;
using cublas::libraryPropertyType;

struct cublasLtContext;
using cublasLtHandle_t = cublasLtContext*;

struct cublasLtMatmulDescOpaque_t;
using cublasLtMatmulDesc_t = cublasLtMatmulDescOpaque_t*;
struct cublasLtMatrixLayoutOpaque_t;
using cublasLtMatrixLayout_t = cublasLtMatrixLayoutOpaque_t*;
struct cublasLtMatrixTransformDescOpaque_t;
using cublasLtMatrixTransformDesc_t = cublasLtMatrixTransformDescOpaque_t*;
struct cublasLtMatmulPreferenceOpaque_t;
using cublasLtMatmulPreference_t = cublasLtMatmulPreferenceOpaque_t*;

enum cublasLtMatmulDescAttributes_t : int {};
enum cublasLtMatrixLayoutAttribute_t : int {};
enum cublasLtMatrixTransformDescAttributes_t : int {};
enum cublasLtMatmulPreferenceAttributes_t : int {
  CUBLASLT_MATMUL_PREF_SEARCH_MODE = 0,
  CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES = 1,
};
enum cublasLtMatmulAlgoCapAttributes_t : int {};
enum cublasLtMatmulAlgoConfigAttributes_t : int {};

struct cublasLtMatmulAlgo_t {
  std::uint64_t data[8];
};

struct cublasLtMatmulHeuristicResult_t {
  cublasLtMatmulAlgo_t algo;
  std::size_t workspaceSize;
  cublasStatus_t state;
  float wavesCount;
  int reserved[4];
};

using cublasLtLoggerCallback_t = void (*)(int logLevel, const char* functionName, const char* message);

}  // namespace nuvex::cublaslt
