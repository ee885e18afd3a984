// The layer bound to the substitute driver, found by the real search under
// its only name, libcuda.so.1: the list's signatures and our name table meet
// an independently written driver.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "control.h"
#include "nuvex/driver/error.hpp"
#include "nuvex/driver/result.hpp"
#include "nuvex/driver/sys.hpp"
#include "test_support/library_discovery.hpp"

namespace {

namespace result = nuvex::result;
using nuvex::DriverError;

// Finds a control function in the library the layer bound, so that the switches act on the driver
// under test and not on a second copy. F is the control's function type from control.h.
template <class F>
F* control(const char* name) {
  auto* address = reinterpret_cast<F*>(dlsym(nuvex::sys::culib().handle, name));
  if (address == nullptr) ADD_FAILURE() << "the bound driver is not the substitute: no " << name;
  return address;
}

// The failure switches live in the driver and outlast a test. TearDown turns them off even when an
// assertion ended the test early, so later tests see normal answers.
class NuvexOnSubstituteDriver : public testing::Test {
 protected:
  void TearDown() override {
    control<decltype(subdrv_clear_failures)>("subdrv_clear_failures")();
    control<decltype(subdrv_set_error_string_null)>("subdrv_set_error_string_null")(0);
  }
};

TEST_F(NuvexOnSubstituteDriver, BindsEveryEntryPointAndAnswersTheWrappers) {
  test_support::expect_found_by_search_with_every_entry(nuvex::sys::culib(), nuvex::sys::entry_names,
                                                       {"cuda", "nvcuda"}, NUVEX_SUBSTITUTE_DRIVER_DIR);
  // The CUDA driver API must be initialised before its other calls, so this precedes the device
  // queries.
  ASSERT_TRUE(result::init());
  const auto count = result::device::get_count();
  ASSERT_TRUE(count);
  EXPECT_GE(*count, 1);
  const auto device = result::device::get(0);
  ASSERT_TRUE(device);
  EXPECT_EQ(result::device::get_name(*device), "Substitute CPU Device 0");
  // Nothing so far has made a context current. That is a success holding nullopt, not an error.
  const auto no_context = result::ctx::get_current();
  ASSERT_TRUE(no_context);
  EXPECT_EQ(*no_context, std::nullopt);
  // An ordinal beyond the devices present passes the driver's own code through.
  EXPECT_EQ(result::device::get(1000), std::unexpected(DriverError{CUDA_ERROR_INVALID_DEVICE}));
}

TEST_F(NuvexOnSubstituteDriver, TextFormCarriesTheDriversDescriptionOrTheFailureText) {
  // The description is fetched from the driver itself and put into the expected text, so the test
  // does not depend on the driver's wording.
  const std::string invalid_value = DriverError{CUDA_ERROR_INVALID_VALUE}.to_string();
  const char* description = nullptr;
  ASSERT_EQ(nuvex::sys::cuGetErrorString(CUDA_ERROR_INVALID_VALUE, &description), CUDA_SUCCESS);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(invalid_value, "DriverError(CUDA_ERROR_INVALID_VALUE, \"" + std::string(description) + "\")");

  // Carries the closing quote and bracket, so each expectation below only puts the code's name in
  // front.
  const std::string failure = "\"<Failure when calling cuGetErrorString()>\")";
  // The lookup's own failure, CUDA_ERROR_UNKNOWN, does not show in the text, which still names the
  // code being described.
  control<decltype(subdrv_fail_call)>("subdrv_fail_call")("cuGetErrorString", 1, 1, CUDA_ERROR_UNKNOWN);
  EXPECT_EQ(DriverError{CUDA_ERROR_NOT_READY}.to_string(), "DriverError(CUDA_ERROR_NOT_READY, " + failure);
  control<decltype(subdrv_set_error_string_null)>("subdrv_set_error_string_null")(1);
  EXPECT_EQ(DriverError{CUDA_ERROR_NOT_READY}.to_string(), "DriverError(CUDA_ERROR_NOT_READY, " + failure);
  // Switched off again so that the failure text for 4242 comes from the driver's ordinary answer
  // to a code it does not know.
  control<decltype(subdrv_set_error_string_null)>("subdrv_set_error_string_null")(0);
  EXPECT_EQ(DriverError{static_cast<CUresult>(4242)}.to_string(), "DriverError(CUresult(4242), " + failure);
  EXPECT_EQ(nuvex::error_name(DriverError{static_cast<CUresult>(4242)}),
            std::unexpected(DriverError{CUDA_ERROR_INVALID_VALUE}));
}

}  // namespace
