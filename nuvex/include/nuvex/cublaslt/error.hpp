// CublasLtError: a cuBLASLt status other than success, as a value. Its text form,
// CublasLtError(NAME, "description"), names the status from our own table and
// describes it with the library's cublasLtGetStatusString.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nuvex/cublaslt/types.hpp"

namespace nuvex::cublaslt {

struct CublasLtError;

template <class T>
using CublasLtResult = std::expected<T, CublasLtError>;

struct CublasLtError {
  cublasStatus_t status;

  // The member's identifier; "" for a status cuBLAS does not document.
  std::string_view error_name() const noexcept;
  // cublasLtGetStatusString's text; "" when it gives none.
  const char* error_string() const;
  // CublasLtError(NAME, "description") on one line; an undocumented status
  // reads cublasStatus_t(<decimal>), a missing description
  // "<Failure when calling cublasLtGetStatusString()>".
  std::string to_string() const;

  friend bool operator==(CublasLtError, CublasLtError) = default;
};

}  // namespace nuvex::cublaslt
