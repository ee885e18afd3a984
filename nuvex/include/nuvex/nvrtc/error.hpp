// NvrtcError: an NVRTC status other than NVRTC_SUCCESS, with its text form
// NvrtcError(NVRTC_ERROR_COMPILATION, "NVRTC_ERROR_COMPILATION"), the
// description being NVRTC's own nvrtcGetErrorString.
#pragma once

#include <string>
#include <string_view>

#include "nuvex/nvrtc/types.hpp"
#include "nuvex/status_error.hpp"

namespace nuvex::nvrtc {

struct NvrtcStatus {
  using Code = nvrtcResult;
  static constexpr Code success = NVRTC_SUCCESS;
  static constexpr std::string_view type_name = "NvrtcError";
  static constexpr std::string_view code_type_name = "nvrtcResult";
  // The member's identifier; empty for a value that is no member.
  static std::string_view symbol(Code code);
  // nvrtcGetErrorString's text, or "<Failure when calling nvrtcGetErrorString()>"
  // when it gives none. Binds NVRTC on first use.
  static std::string description(Code code);
};

using NvrtcError = StatusError<NvrtcStatus>;
template <class T>
using NvrtcResult = NvrtcError::Result<T>;

}  // namespace nuvex::nvrtc
