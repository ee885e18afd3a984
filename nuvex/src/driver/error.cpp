#include "nuvex/driver/error.hpp"

#include "nuvex/driver/sys.hpp"
#include "nuvex/status_text.hpp"

namespace nuvex {
namespace {

constexpr const char* out_of_fuel_name = "QEV_ERROR_OUT_OF_FUEL";
constexpr const char* out_of_fuel_description = "ran out of fuel";
constexpr std::string_view failed_description = "<Failure when calling cuGetErrorString()>";

}  // namespace

std::string_view cu_result_name(cudaError_enum code) noexcept {
  switch (code) {
#define NUVEX_CU_RESULT_NAME_CASE(name, value) \
  case name: return #name;
    NUVEX_CU_RESULT_CODES(NUVEX_CU_RESULT_NAME_CASE)
#undef NUVEX_CU_RESULT_NAME_CASE
  }
  return {};
}

DriverResult<const char*> DriverError::error_name() const {
  if (code == QEV_ERROR_OUT_OF_FUEL) return out_of_fuel_name;
  const char* text = nullptr;
  if (CUresult status = sys::cuGetErrorName(code, &text); status != CUDA_SUCCESS) {
    return std::unexpected(DriverError{status});
  }
  // A success without text is not an error of ours to invent; it reads empty.
  return text ? text : "";
}

DriverResult<const char*> DriverError::error_string() const {
  if (code == QEV_ERROR_OUT_OF_FUEL) return out_of_fuel_description;
  const char* text = nullptr;
  if (CUresult status = sys::cuGetErrorString(code, &text); status != CUDA_SUCCESS) {
    return std::unexpected(DriverError{status});
  }
  return text ? text : "";
}

std::string DriverError::to_string() const {
  std::string out = "DriverError(";
  if (std::string_view name = cu_result_name(code); !name.empty()) {
    out += name;
  } else {
    out += "CUresult(" + std::to_string(static_cast<std::uint32_t>(code)) + ")";
  }
  out += ", \"";
  std::string_view description = failed_description;
  if (code == QEV_ERROR_OUT_OF_FUEL) {
    description = out_of_fuel_description;
  } else {
    // Asked directly: a success without text must read as a failure here,
    // which error_string() cannot tell apart from an empty description.
    const char* text = nullptr;
    if (sys::cuGetErrorString(code, &text) == CUDA_SUCCESS && text != nullptr) description = text;
  }
  append_escaped(out, description);
  out += "\")";
  return out;
}

}  // namespace nuvex
