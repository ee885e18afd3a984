#include "nuvex/driver/error.hpp"

#include "nuvex/driver/sys.hpp"
#include "status_error_definition.hpp"

namespace nuvex {
namespace {

constexpr const char* out_of_fuel_name = "QEV_ERROR_OUT_OF_FUEL";
constexpr const char* out_of_fuel_description = "ran out of fuel";

}  // namespace

template struct StatusError<DriverStatus>;

std::string_view DriverStatus::symbol(Code code) { NUVEX_STATUS_SYMBOL(NUVEX_CU_RESULT_CODES, code); }

std::string DriverStatus::description(Code code) {
  if (code == QEV_ERROR_OUT_OF_FUEL) return out_of_fuel_description;
  // Asked directly: a success without text must read as a failure here,
  // which error_string() cannot tell apart from an empty description.
  const char* text = nullptr;
  if (sys::cuGetErrorString(code, &text) == CUDA_SUCCESS && text != nullptr) return text;
  return "<Failure when calling cuGetErrorString()>";
}

DriverResult<const char*> error_name(DriverError error) {
  if (error.code == QEV_ERROR_OUT_OF_FUEL) return out_of_fuel_name;
  const char* text = nullptr;
  if (CUresult status = sys::cuGetErrorName(error.code, &text); status != CUDA_SUCCESS) {
    return std::unexpected(DriverError{status});
  }
  // A success without text is not an error of ours to invent; it reads empty.
  return text ? text : "";
}

DriverResult<const char*> error_string(DriverError error) {
  if (error.code == QEV_ERROR_OUT_OF_FUEL) return out_of_fuel_description;
  const char* text = nullptr;
  if (CUresult status = sys::cuGetErrorString(error.code, &text); status != CUDA_SUCCESS) {
    return std::unexpected(DriverError{status});
  }
  return text ? text : "";
}

}  // namespace nuvex
