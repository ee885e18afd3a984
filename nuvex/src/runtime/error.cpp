/*
 * Gives StatusError its runtime API texts, with names from the error list and descriptions from
 * the library.
 */
#include "nuvex/runtime/error.hpp"

#include "nuvex/runtime/sys.hpp"
#include "status_error_definition.hpp"

namespace nuvex::runtime {

// A code outside the list yields an empty view, which StatusError::symbol replaces with the type
// name and number.
std::string_view RuntimeApiStatus::symbol(Code code) { NUVEX_STATUS_SYMBOL(NUVEX_CUDA_ERROR_CODES, code); }

std::string RuntimeApiStatus::description(Code code) {
  const char* text = sys::cudaGetErrorString(code);
  return text != nullptr ? text : "<Failure when calling cudaGetErrorString()>";
}

}  // namespace nuvex::runtime

template struct nuvex::StatusError<nuvex::runtime::RuntimeApiStatus>;
