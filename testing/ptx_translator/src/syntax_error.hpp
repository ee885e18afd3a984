// The exceptions that refuse a text, each with the line it concerns; compile()
// turns them into ptx::Error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "ptx_translator/translator.hpp"

namespace ptx {

class Refusal : public std::runtime_error {
 public:
  Refusal(Error::Kind kind, uint32_t line, const std::string& reason)
      : std::runtime_error(reason), kind_(kind), line_(line) {}
  Error::Kind kind() const { return kind_; }
  uint32_t line() const { return line_; }

 private:
  Error::Kind kind_;
  uint32_t line_;
};

[[noreturn]] inline void refuse_invalid(uint32_t line, const std::string& reason) {
  throw Refusal(Error::Kind::invalid_ptx, line, reason);
}
[[noreturn]] inline void refuse_unsupported(uint32_t line, const std::string& reason) {
  throw Refusal(Error::Kind::unsupported_instruction, line, reason);
}

}  // namespace ptx
