// CublasError: a cuBLAS status other than success, as a value. Its text form,
// CublasError(NAME, "description"), names the status from our own table and
// describes it with the library's cublasGetStatusString (a charged call).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nuvex/cublas/types.hpp"

namespace nuvex::cublas {

struct CublasError;

template <class T>
using CublasResult = std::expected<T, CublasError>;

struct CublasError {
  cublasStatus_t status;

  // The member's identifier; "" for a status cuBLAS does not document.
  std::string_view error_name() const noexcept;
  // cublasGetStatusString's text; "" when it gives none.
  const char* error_string() const;
  // CublasError(NAME, "description") on one line; an undocumented status
  // reads cublasStatus_t(<decimal>), a missing description
  // "<Failure when calling cublasGetStatusString()>".
  std::string to_string() const;

  friend bool operator==(CublasError, CublasError) = default;
};

}  // namespace nuvex::cublas
