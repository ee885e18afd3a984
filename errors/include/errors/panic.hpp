// Panics: programming errors (a result that had to succeed, a failed
// assertion). A panic writes its report to standard error and then unwinds as
// a C++ exception of type rt::Panic; entry_point's guard turns it into an error.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace rt {

class Panic final : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Writes "thread '<name>' panicked at <file>:<line>:<column>:\n<message>\n" to
// standard error, then throws rt::Panic carrying the message.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// The standard panic for a result that had to succeed:
// "called `Result::unwrap()` on an `Err` value: <error>".
[[noreturn]] void panic_unwrap_failed(std::string_view error,
                                      std::source_location where = std::source_location::current());

// "assertion failed: <condition>".
[[noreturn]] void panic_assert_failed(std::string_view condition,
                                      std::source_location where = std::source_location::current());

// Only the report, without unwinding (for paths that must not throw).
void report_panic(std::string_view message, std::source_location where);

}  // namespace rt

#define RT_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::rt::panic_assert_failed(#condition))
