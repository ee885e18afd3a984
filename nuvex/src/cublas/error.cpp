#include "nuvex/cublas/error.hpp"

#include "nuvex/cublas/sys.hpp"

namespace nuvex::cublas {

std::string_view CublasStatus::symbol(Code code) {
  switch (code) {
#define NUVEX_CUBLAS_STATUS_NAME_CASE(name, value) \
  case name: return #name;
    NUVEX_CUBLAS_STATUS_CODES(NUVEX_CUBLAS_STATUS_NAME_CASE)
#undef NUVEX_CUBLAS_STATUS_NAME_CASE
  }
  return {};
}

std::string CublasStatus::description(Code code) {
  const char* text = sys::cublasGetStatusString(code);
  return text != nullptr ? text : "<Failure when calling cublasGetStatusString()>";
}

}  // namespace nuvex::cublas
