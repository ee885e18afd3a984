// The generic status-code value: success and failure from one status, the
// name of a code outside the enumeration, and the escaped text form.
#include <gtest/gtest.h>

#include <string>

#include "status_error_definition.hpp"

namespace {

enum class FakeStatus : int { ok = 0, broken = 3 };

struct FakeStatusTraits {
  using Code = FakeStatus;
  // check compares against this one code, and any other value becomes an error.
  static constexpr Code success = FakeStatus::ok;
  static constexpr std::string_view type_name = "FakeError";
  static constexpr std::string_view code_type_name = "fakeStatus_t";
  // An empty symbol means the code has no name, and the text form then falls back to
  // code_type_name with the number.
  static std::string_view symbol(Code code) { return code == FakeStatus::broken ? "FAKE_BROKEN" : ""; }
  static std::string description(Code code) {
    // One string holds each kind of character the escaping must handle: a tab, both quotes, a
    // backslash, a control byte and a byte above ASCII.
    return code == FakeStatus::broken ? std::string("tab\there \"quoted\" 'single' back\\slash\x01\xff")
                                      : std::string("unknown\n");
  }
};
using FakeError = nuvex::StatusError<FakeStatusTraits>;

TEST(StatusError, CheckTurnsOnlyTheSuccessCodeIntoAValue) {
  EXPECT_TRUE(FakeError::check(FakeStatus::ok).has_value());
  EXPECT_EQ(FakeError::check(FakeStatus::ok, 5).value(), 5);
  const auto failed = FakeError::check(FakeStatus::broken, 5);
  ASSERT_FALSE(failed.has_value());
  // The 5 passed to check is dropped on failure, and only the code survives.
  EXPECT_EQ(failed.error(), FakeError{FakeStatus::broken});
}

TEST(StatusError, TextFormNamesTheCodeAndEscapesTheDescription) {
  EXPECT_EQ(FakeError{FakeStatus::broken}.to_string(),
            R"(FakeError(FAKE_BROKEN, "tab\there \"quoted\" \'single\' back\\slash\x01\xff"))");
  // The cast is well defined because the enum has int as its fixed underlying type.
  EXPECT_EQ(FakeError{static_cast<FakeStatus>(-77)}.to_string(), R"(FakeError(fakeStatus_t(-77), "unknown\n"))");
}

}  // namespace
