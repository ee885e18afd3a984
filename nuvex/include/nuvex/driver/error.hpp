// DriverError: the error value of the whole GPU layer, one driver result code
// other than success. Its text form, DriverError(NAME, "description"), is the
// message the host sees when a driver failure reaches it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nuvex/driver/types.hpp"

namespace nuvex {

struct DriverError;

template <class T>
using DriverResult = std::expected<T, DriverError>;

struct DriverError {
  cudaError_enum code;

  // The driver's symbolic name for the code (QEV_ERROR_OUT_OF_FUEL answered
  // here without loading the driver); a DriverError when the lookup fails.
  DriverResult<const char*> error_name() const;
  // The driver's description of the code, likewise.
  DriverResult<const char*> error_string() const;
  // DriverError(NAME, "description"). Never fails: a failed description
  // lookup reads "<Failure when calling cuGetErrorString()>".
  std::string to_string() const;

  friend bool operator==(DriverError, DriverError) = default;
};

// The member's identifier for a code of cudaError_enum; empty for any other
// value (the text form then writes CUresult(<decimal>)).
std::string_view cu_result_name(cudaError_enum code) noexcept;

}  // namespace nuvex
