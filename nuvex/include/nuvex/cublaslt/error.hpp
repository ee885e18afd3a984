// CublasLtError: a cuBLASLt status (cuBLAS's cublasStatus_t) other than
// success, with its text form CublasLtError(CUBLAS_STATUS_ALLOC_FAILED,
// "cuBLAS could not allocate the memory it needs"), the descriptions being
// cuBLAS's table of ours, so that reading one needs neither library.
#pragma once

#include <string>
#include <string_view>

#include "nuvex/cublaslt/types.hpp"
#include "nuvex/status_error.hpp"

namespace nuvex::cublaslt {

struct CublasLtStatus {
  using Code = cublasStatus_t;
  static constexpr Code success = cublas::CUBLAS_STATUS_SUCCESS;
  static constexpr std::string_view type_name = "CublasLtError";
  static constexpr std::string_view code_type_name = "cublasStatus_t";
  // The member's identifier; empty for a value that is no member.
  static std::string_view symbol(Code code);
  // What the status means; needs no library.
  static std::string description(Code code);
};

using CublasLtError = StatusError<CublasLtStatus>;
template <class T>
using CublasLtResult = CublasLtError::Result<T>;

}  // namespace nuvex::cublaslt
