// What each cuBLAS status is called and what it means, in our words: the
// symbol and description of CublasError and CublasLtError (both libraries
// share cublasStatus_t). Neither library is asked, so a text form charges
// nothing and never needs cuBLAS.
#pragma once

#include <string_view>

#include "nuvex/cublas/types.hpp"

namespace nuvex::cublas {

// The member's identifier; empty for a value that is no member.
constexpr std::string_view status_symbol(cublasStatus_t code) noexcept {
  switch (code) {
#define NUVEX_CUBLAS_STATUS_NAME_CASE(name, value) \
  case name: return #name;
    NUVEX_CUBLAS_STATUS_CODES(NUVEX_CUBLAS_STATUS_NAME_CASE)
#undef NUVEX_CUBLAS_STATUS_NAME_CASE
  }
  return {};
}

// "unknown cuBLAS status" for a value that is no member.
constexpr std::string_view status_description(cublasStatus_t code) noexcept {
  switch (code) {
    case CUBLAS_STATUS_SUCCESS: return "no error";
    case CUBLAS_STATUS_NOT_INITIALIZED: return "cuBLAS was not set up (no handle, or CUDA could not be initialised)";
    case CUBLAS_STATUS_ALLOC_FAILED: return "cuBLAS could not allocate the memory it needs";
    case CUBLAS_STATUS_INVALID_VALUE: return "an argument is out of range or inconsistent";
    case CUBLAS_STATUS_ARCH_MISMATCH: return "the device lacks a feature the operation needs";
    case CUBLAS_STATUS_MAPPING_ERROR: return "cuBLAS could not reach device memory";
    case CUBLAS_STATUS_EXECUTION_FAILED: return "a cuBLAS kernel failed to run on the device";
    case CUBLAS_STATUS_INTERNAL_ERROR: return "an internal operation of cuBLAS failed";
    case CUBLAS_STATUS_NOT_SUPPORTED: return "the operation is not supported for these arguments";
    case CUBLAS_STATUS_LICENSE_ERROR: return "the feature needs a license that was not found";
  }
  return "unknown cuBLAS status";
}

}  // namespace nuvex::cublas
