// CurandError: a cuRAND status other than CURAND_STATUS_SUCCESS, with its
// text form CurandError(CURAND_STATUS_OUT_OF_RANGE, "an argument is out of
// range"). cuRAND has no string function; the descriptions are ours and need
// no library.
#pragma once

#include <string>
#include <string_view>

#include "nuvex/curand/types.hpp"
#include "nuvex/status_error.hpp"

namespace nuvex::curand {

struct CurandStatus {
  using Code = curandStatus_t;
  static constexpr Code success = CURAND_STATUS_SUCCESS;
  static constexpr std::string_view type_name = "CurandError";
  static constexpr std::string_view code_type_name = "curandStatus_t";
  // The member's identifier; empty for a value that is no member.
  static std::string_view symbol(Code code);
  // What the status means; "unknown cuRAND status" for a value that is no member.
  static std::string description(Code code);
};

using CurandError = StatusError<CurandStatus>;
template <class T>
using CurandResult = CurandError::Result<T>;

}  // namespace nuvex::curand
