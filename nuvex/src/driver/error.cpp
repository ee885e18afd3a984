#include "nuvex/driver/error.hpp"

#include "nuvex/driver/sys.hpp"
#include "nuvex/try.hpp"
#include "status_error_definition.hpp"

namespace nuvex {
namespace {

constexpr const char* out_of_fuel_name = "QEV_ERROR_OUT_OF_FUEL";
constexpr const char* out_of_fuel_description = "ran out of fuel";

// The driver's text for the error's code through `lookup` (cuGetErrorName or
// cuGetErrorString); our own text for QEV_ERROR_OUT_OF_FUEL, which the
// driver does not know.
DriverResult<const char*> driver_text(CUresult (&lookup)(CUresult, const char**), DriverError error,
                                      const char* out_of_fuel_text) {
  if (error.code == QEV_ERROR_OUT_OF_FUEL) return out_of_fuel_text;
  const char* text = nullptr;
  NUVEX_RETURN_IF_ERROR(DriverError::check(lookup(error.code, &text)));
  // A success without text is not an error of ours to invent; it reads empty.
  return text ? text : "";
}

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
  return driver_text(sys::cuGetErrorName, error, out_of_fuel_name);
}

DriverResult<const char*> error_string(DriverError error) {
  return driver_text(sys::cuGetErrorString, error, out_of_fuel_description);
}

}  // namespace nuvex
