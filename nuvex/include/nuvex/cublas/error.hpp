// CublasError: a cuBLAS status other than CUBLAS_STATUS_SUCCESS, with its
// text form CublasError(CUBLAS_STATUS_ALLOC_FAILED, "cuBLAS could not
// allocate the memory it needs"). The descriptions are ours
// (status_description.hpp): asking cuBLAS would be a charged call, so
// logging an error would change the metering.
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
  // What the status means; needs no library and charges nothing.
  static std::string description(Code code);
};

using CublasError = StatusError<CublasStatus>;
template <class T>
using CublasResult = CublasError::Result<T>;

}  // namespace nuvex::cublas
