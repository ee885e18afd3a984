/*
 * Gives StatusError its NVRTC texts: names come from the list of result codes, descriptions from
 * the library itself.
 */
#include "nuvex/nvrtc/error.hpp"

#include "nuvex/nvrtc/sys.hpp"
#include "status_error_definition.hpp"

namespace nuvex::nvrtc {

std::string_view NvrtcStatus::symbol(Code code) { NUVEX_STATUS_SYMBOL(NUVEX_NVRTC_RESULT_CODES, code); }

std::string NvrtcStatus::description(Code code) {
  const char* text = sys::nvrtcGetErrorString(code);
  // A std::string cannot be built from a null pointer, hence the fixed text.
  return text != nullptr ? text : "<Failure when calling nvrtcGetErrorString()>";
}

}  // namespace nuvex::nvrtc

template struct nuvex::StatusError<nuvex::nvrtc::NvrtcStatus>;
