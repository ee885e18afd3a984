// What a test's registration tells it to expect, through the environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace test_support {

// The variable's value; a test failure (and "") when the registration did
// not set it.
inline std::string expected(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) ADD_FAILURE() << variable << " is not set by the test's registration";
  return value ? value : "";
}

}  // namespace test_support
