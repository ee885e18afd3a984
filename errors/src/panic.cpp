/*
 * Reports a panic on standard error and then throws it as rt::Panic. The unwrap and assertion
 * forms only build their text and pass the caller's location on through panic, so the report names
 * the failing place.
 */
#include "errors/panic.hpp"

#include <pthread.h>

#include <cstdio>
#include <string>

namespace rt {

void report_panic(std::string_view message, std::source_location where) {
  char name[32] = "<unnamed>";
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  // The precision bounds the read, since a string_view need not end in a null byte.
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:%u:\n%.*s\n", name, where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

void panic(std::string message, std::source_location where) {
  // Reporting comes first because the throw moves the message away.
  report_panic(message, where);
  throw Panic(std::move(message));
}

void panic_unwrap_failed(std::string_view error, std::source_location where) {
  std::string message = "called `Result::unwrap()` on an `Err` value: ";
  message += error;
  panic(std::move(message), where);
}

void panic_assert_failed(std::string_view condition, std::source_location where) {
  std::string message = "assertion failed: ";
  message += condition;
  panic(std::move(message), where);
}

}  // namespace rt
