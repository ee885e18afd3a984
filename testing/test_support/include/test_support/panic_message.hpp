// The message of the panic that a call raises, for tests that check panics
// by their text.
#pragma once

#include <string>

#include "errors/panic.hpp"

namespace test_support {

// The panic's message, or "no panic" when the call returns.
std::string panic_message(auto&& call) {
  try {
    call();
  } catch (const rt::Panic& panic) {
    return panic.message();
  }
  return "no panic";
}

}  // namespace test_support
