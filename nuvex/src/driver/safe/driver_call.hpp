// How the owning objects talk to the bound driver: the entry points through
// nuvex::sys, and one place that turns a result code into a DriverResult.
#pragma once

#include <expected>

#include "nuvex/driver/error.hpp"
#include "nuvex/driver/sys.hpp"
#include "nuvex/driver/types.hpp"

namespace nuvex::safe_detail {

inline DriverError driver_error(CUresult code) { return DriverError{code}; }
inline CUresult code_of(const DriverError& error) { return error.code; }

inline DriverResult<void> checked(CUresult code) {
  if (code == CUDA_SUCCESS) return {};
  return std::unexpected(driver_error(code));
}

template <class T>
DriverResult<T> checked(CUresult code, T value) {
  if (code == CUDA_SUCCESS) return value;
  return std::unexpected(driver_error(code));
}

}  // namespace nuvex::safe_detail
