#include "nuvex/runtime/error.hpp"

#include "nuvex/runtime/sys.hpp"
#include "status_error_definition.hpp"

namespace nuvex::runtime {

std::string_view RuntimeApiStatus::symbol(Code code) {
  switch (code) {
#define NUVEX_CUDA_ERROR_NAME_CASE(name, value) \
  case name: return #name;
    NUVEX_CUDA_ERROR_CODES(NUVEX_CUDA_ERROR_NAME_CASE)
#undef NUVEX_CUDA_ERROR_NAME_CASE
  }
  return {};
}

std::string RuntimeApiStatus::description(Code code) {
  const char* text = sys::cudaGetErrorString(code);
  return text != nullptr ? text : "<Failure when calling cudaGetErrorString()>";
}

}  // namespace nuvex::runtime

template struct nuvex::StatusError<nuvex::runtime::RuntimeApiStatus>;
