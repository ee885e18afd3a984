#include "nuvex/cublaslt/error.hpp"

#include "nuvex/cublaslt/sys.hpp"

namespace nuvex::cublaslt {

std::string_view CublasLtStatus::symbol(Code code) {
  switch (code) {
#define NUVEX_CUBLAS_STATUS_NAME_CASE(name, value) \
  case cublas::name: return #name;
    NUVEX_CUBLAS_STATUS_CODES(NUVEX_CUBLAS_STATUS_NAME_CASE)
#undef NUVEX_CUBLAS_STATUS_NAME_CASE
  }
  return {};
}

std::string CublasLtStatus::description(Code code) {
  const char* text = sys::cublasLtGetStatusString(code);
  return text != nullptr ? text : "<Failure when calling cublasLtGetStatusString()>";
}

}  // namespace nuvex::cublaslt
