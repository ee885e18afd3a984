// RuntimeApiError: a CUDA runtime status other than cudaSuccess, with its
// text form RuntimeApiError(cudaErrorNoDevice, "no CUDA-capable device is
// detected"), the description being the runtime's own cudaGetErrorString.
#pragma once

#include <string>
#include <string_view>

#include "nuvex/runtime/types.hpp"
#include "nuvex/status_error.hpp"

namespace nuvex::runtime {

struct RuntimeApiStatus {
  using Code = cudaError_t;
  static constexpr Code success = cudaSuccess;
  static constexpr std::string_view type_name = "RuntimeApiError";
  static constexpr std::string_view code_type_name = "cudaError_t";
  // The member's identifier; empty for a value that is no member.
  static std::string_view symbol(Code code);
  // cudaGetErrorString's text, or "<Failure when calling cudaGetErrorString()>"
  // when it gives none. Binds the runtime library on first use.
  static std::string description(Code code);
};

using RuntimeApiError = StatusError<RuntimeApiStatus>;
template <class T>
using RuntimeApiResult = RuntimeApiError::Result<T>;

}  // namespace nuvex::runtime
