// CublasError: a cuBLAS status other than CUBLAS_STATUS_SUCCESS, with its
// text form CublasError(CUBLAS_STATUS_NOT_INITIALIZED, "the library was not
// initialized"), the description being cuBLAS's own cublasGetStatusString
// (a charged call, like every call into cuBLAS).
#pragma once

#include <string>
#include <string_view>

#include "nuvex/cublas/types.hpp"
#include "nuvex/status_error.hpp"

namespace nuvex::cublas {

struct CublasStatus {
  using Code = cublasStatus_t;
  static constexpr Code success = CUBLAS_STATUS_SUCCESS;
  static constexpr std::string_view type_name = "CublasError";
  static constexpr std::string_view code_type_name = "cublasStatus_t";
  // The member's identifier; empty for a value that is no member.
  static std::string_view symbol(Code code);
  // cublasGetStatusString's text, or "<Failure when calling
  // cublasGetStatusString()>" when it gives none. Binds cuBLAS on first use.
  static std::string description(Code code);
};

using CublasError = StatusError<CublasStatus>;
template <class T>
using CublasResult = CublasError::Result<T>;

}  // namespace nuvex::cublas
