// DriverError: the error value of the whole GPU layer, one driver result code
// other than success (or QEV_ERROR_OUT_OF_FUEL). Its text form,
// DriverError(NAME, "description"), is the message the host sees when a
// driver failure reaches it; a failed description lookup reads
// "<Failure when calling cuGetErrorString()>".
#pragma once

#include <string>
#include <string_view>

#include "nuvex/driver/types.hpp"
#include "nuvex/status_error.hpp"

namespace nuvex {

struct DriverStatus {
  using Code = cudaError_enum;
  static constexpr Code success = CUDA_SUCCESS;
  static constexpr std::string_view type_name = "DriverError";
  static constexpr std::string_view code_type_name = "CUresult";
  // The member's identifier, made without the driver; empty for a value that
  // is no member.
  static std::string_view symbol(Code code);
  // "ran out of fuel" for QEV_ERROR_OUT_OF_FUEL without the driver, else
  // cuGetErrorString's text; the failure text when it gives none.
  static std::string description(Code code);
};

using DriverError = StatusError<DriverStatus>;
template <class T>
using DriverResult = DriverError::Result<T>;

// The driver's symbolic name for the error's code (QEV_ERROR_OUT_OF_FUEL
// answered without loading the driver); a DriverError when the lookup fails.
DriverResult<const char*> error_name(DriverError error);
// The driver's description of the code, likewise.
DriverResult<const char*> error_string(DriverError error);

}  // namespace nuvex
