/*
 * Checks how a DriverError becomes text and how its code is looked up. The tests on the
 * DriverErrorText fixture first load the fake driver's reply with set_text, then run the lookup,
 * then read last_call and last_args to see which entry point was asked and for what. The reply is
 * shared state inside the fake, so it has to be set before the lookup it is meant for. The last
 * test uses no fixture and pins numeric codes and the name table.
 */
#include <string>

#include "fake_driver.hpp"
#include "nuvex/driver/error.hpp"

namespace {

using nuvex::DriverError;

class DriverErrorText : public fake_driver::Test {};

TEST_F(DriverErrorText, NamesComeFromOurTableAndDescriptionsFromTheDriver) {
  struct Case {
    CUresult code;
    const char* description;  // what cuGetErrorString supplies
    CUresult lookup_status;   // and what it returns
    std::string text;
  };
  // The expected texts are raw strings, so \t there means a backslash and a t. Escaping works byte
  // by byte: the two bytes of an é come out as \xc3\xa9, 0x7f as \x7f, and ~ stays as it is. A
  // failed lookup gives the failure text even if a description was supplied, and so does a null
  // description with success, but an empty description is kept as "". A code without a name, 4242,
  // prints as CUresult(4242).
  const Case cases[] = {
      {CUDA_ERROR_INVALID_VALUE, "invalid argument", CUDA_SUCCESS,
       R"(DriverError(CUDA_ERROR_INVALID_VALUE, "invalid argument"))"},
      {CUDA_ERROR_LAUNCH_FAILED, "tab\tlf\ncr\rdq\"sq'bs\\ \x01\x7f\xc3\xa9~", CUDA_SUCCESS,
       R"(DriverError(CUDA_ERROR_LAUNCH_FAILED, "tab\tlf\ncr\rdq\"sq\'bs\\ \x01\x7f\xc3\xa9~"))"},
      {CUDA_ERROR_NOT_READY, "ignored", CUDA_ERROR_INVALID_VALUE,
       R"(DriverError(CUDA_ERROR_NOT_READY, "<Failure when calling cuGetErrorString()>"))"},
      {CUDA_ERROR_UNKNOWN, nullptr, CUDA_SUCCESS,
       R"(DriverError(CUDA_ERROR_UNKNOWN, "<Failure when calling cuGetErrorString()>"))"},
      {CUDA_ERROR_STUB_LIBRARY, "", CUDA_SUCCESS, R"(DriverError(CUDA_ERROR_STUB_LIBRARY, ""))"},
      {static_cast<CUresult>(4242), nullptr, CUDA_ERROR_INVALID_VALUE,
       R"(DriverError(CUresult(4242), "<Failure when calling cuGetErrorString()>"))"},
  };
  for (const Case& c : cases) {
    fake_driver::set_text(c.description, c.lookup_status);
    EXPECT_EQ(DriverError{c.code}.to_string(), c.text);
    EXPECT_EQ(fake_driver::last_call(), "cuGetErrorString");
    EXPECT_EQ(fake_driver::last_args()[0], c.code) << "looked up the error's own code";
  }
}

// Since SetUp has reset the fake, an empty last_call at the end shows that none of the three
// lookups reached the driver.
TEST_F(DriverErrorText, OutOfFuelIsAnsweredWithoutTheDriver) {
  const DriverError out_of_fuel{QEV_ERROR_OUT_OF_FUEL};
  EXPECT_EQ(out_of_fuel.to_string(), R"(DriverError(QEV_ERROR_OUT_OF_FUEL, "ran out of fuel"))");
  EXPECT_STREQ(nuvex::error_name(out_of_fuel).value(), "QEV_ERROR_OUT_OF_FUEL");
  EXPECT_STREQ(nuvex::error_string(out_of_fuel).value(), "ran out of fuel");
  EXPECT_EQ(fake_driver::last_call(), "");
}

TEST_F(DriverErrorText, NameAndStringLookupsReturnTheDriversTextOrItsRefusal) {
  fake_driver::set_text("CUDA_ERROR_INVALID_VALUE", CUDA_SUCCESS);
  EXPECT_STREQ(nuvex::error_name(DriverError{CUDA_ERROR_INVALID_VALUE}).value(), "CUDA_ERROR_INVALID_VALUE");
  EXPECT_EQ(fake_driver::last_call(), "cuGetErrorName");
  fake_driver::set_text("invalid argument", CUDA_SUCCESS);
  EXPECT_STREQ(nuvex::error_string(DriverError{CUDA_ERROR_INVALID_VALUE}).value(), "invalid argument");

  // The error handed back is the lookup's own status, not the code asked about: 4242 goes in,
  // CUDA_ERROR_INVALID_VALUE comes out.
  fake_driver::set_text(nullptr, CUDA_ERROR_INVALID_VALUE);
  const DriverError unknown{static_cast<CUresult>(4242)};
  EXPECT_EQ(nuvex::error_name(unknown), std::unexpected(DriverError{CUDA_ERROR_INVALID_VALUE}));
  EXPECT_EQ(nuvex::error_string(unknown), std::unexpected(DriverError{CUDA_ERROR_INVALID_VALUE}));
}

TEST(CuResultNames, MembersTheLayerReliesOnByValue) {
  EXPECT_EQ(CUDA_SUCCESS, 0u);
  EXPECT_EQ(CUDA_ERROR_INVALID_CONTEXT, 201u);
  EXPECT_EQ(CUDA_ERROR_NOT_READY, 600u);
  EXPECT_EQ(CUDA_ERROR_UNKNOWN, 999u);
  EXPECT_EQ(QEV_ERROR_OUT_OF_FUEL, 1000u);
  EXPECT_EQ(nuvex::DriverStatus::symbol(CUDA_ERROR_INVALID_CONTEXT), "CUDA_ERROR_INVALID_CONTEXT");
  EXPECT_EQ(nuvex::DriverStatus::symbol(CUDA_ERROR_INVALID_RESOURCE_CONFIGURATION),
            "CUDA_ERROR_INVALID_RESOURCE_CONFIGURATION");
  // 9 is not a member, and symbol answers that with empty text rather than an error.
  EXPECT_EQ(nuvex::DriverStatus::symbol(static_cast<CUresult>(9)), "");
}

}  // namespace
