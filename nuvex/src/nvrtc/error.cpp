#include "nuvex/nvrtc/error.hpp"

#include "nuvex/nvrtc/sys.hpp"
#include "status_error_definition.hpp"

namespace nuvex::nvrtc {

std::string_view NvrtcStatus::symbol(Code code) {
  switch (code) {
#define NUVEX_NVRTC_RESULT_NAME_CASE(name, value) \
  case name: return #name;
    NUVEX_NVRTC_RESULT_CODES(NUVEX_NVRTC_RESULT_NAME_CASE)
#undef NUVEX_NVRTC_RESULT_NAME_CASE
  }
  return {};
}

std::string NvrtcStatus::description(Code code) {
  const char* text = sys::nvrtcGetErrorString(code);
  return text != nullptr ? text : "<Failure when calling nvrtcGetErrorString()>";
}

}  // namespace nuvex::nvrtc

template struct nuvex::StatusError<nuvex::nvrtc::NvrtcStatus>;
