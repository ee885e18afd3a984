/*
 * Turns cuRAND status codes into symbols and readable descriptions, and instantiates the
 * StatusError that uses them.
 */
#include "nuvex/curand/error.hpp"
#include "status_error_definition.hpp"

namespace nuvex::curand {

// The macro expands to the function's whole body, working from the NUVEX_CURAND_STATUS_CODES list;
// the descriptions below are a separate list, so a new code has to be added to both.
std::string_view CurandStatus::symbol(Code code) { NUVEX_STATUS_SYMBOL(NUVEX_CURAND_STATUS_CODES, code); }

std::string CurandStatus::description(Code code) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // missing one. A value outside the enumeration matches nothing and falls through to the text
  // after the switch.
  switch (code) {
    case CURAND_STATUS_SUCCESS: return "no error";
    case CURAND_STATUS_VERSION_MISMATCH: return "the library is not the version the caller was built for";
    case CURAND_STATUS_NOT_INITIALIZED: return "the generator was never set up";
    case CURAND_STATUS_ALLOCATION_FAILED: return "memory could not be allocated";
    case CURAND_STATUS_TYPE_ERROR: return "the generator is of the wrong type for this call";
    case CURAND_STATUS_OUT_OF_RANGE: return "an argument is out of range";
    case CURAND_STATUS_LENGTH_NOT_MULTIPLE: return "the length is not a multiple of the dimensions of the generator";
    case CURAND_STATUS_DOUBLE_PRECISION_REQUIRED: return "the device lacks the double precision this generator needs";
    case CURAND_STATUS_LAUNCH_FAILURE: return "a kernel launch failed";
    case CURAND_STATUS_PREEXISTING_FAILURE: return "an earlier failure was still pending when the call began";
    case CURAND_STATUS_INITIALIZATION_FAILED: return "CUDA could not be initialised";
    case CURAND_STATUS_ARCH_MISMATCH: return "the device does not support what was asked";
    case CURAND_STATUS_INTERNAL_ERROR: return "an internal cuRAND error";
  }
  return "unknown cuRAND status";
}

}  // namespace nuvex::curand

template struct nuvex::StatusError<nuvex::curand::CurandStatus>;
