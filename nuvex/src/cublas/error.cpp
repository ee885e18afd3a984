// PROVISIONAL
#include "nuvex/cublas/error.hpp"

#include <cstdio>

#include "nuvex/cublas/sys.hpp"

namespace nuvex::cublas {
namespace {
void append_escaped(std::string& out, std::string_view text) {
  for (unsigned char byte : text) {
    switch (byte) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte >= 0x20 && byte <= 0x7e) {
          out += static_cast<char>(byte);
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        }
    }
  }
}
}  // namespace

std::string_view CublasError::error_name() const noexcept {
  switch (status) {
#define NUVEX_CASE(name, value) \
  case name: return #name;
    NUVEX_CUBLAS_STATUS_CODES(NUVEX_CASE)
#undef NUVEX_CASE
  }
  return {};
}

const char* CublasError::error_string() const {
  const char* text = sys::cublasGetStatusString(status);
  return text ? text : "";
}

std::string CublasError::to_string() const {
  std::string out = "CublasError(";
  if (auto name = error_name(); !name.empty()) {
    out += name;
  } else {
    out += "cublasStatus_t(" + std::to_string(static_cast<int>(status)) + ")";
  }
  out += ", \"";
  const char* text = sys::cublasGetStatusString(status);
  append_escaped(out, text ? text : "<Failure when calling cublasGetStatusString()>");
  out += "\")";
  return out;
}

}  // namespace nuvex::cublas
