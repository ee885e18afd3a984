#include "driver/utf8.hpp"

#include <cstddef>

namespace nuvex::utf8 {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The bytes from `at` on: one scalar value (`valid`), or a maximal invalid
// subpart, the bytes that could not belong to any valid sequence (a bad lead
// byte, or a truncated sequence up to the first byte that does not fit).
struct Step {
  std::size_t length;
  bool valid;
};

Step next_step(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {1, true};
  std::size_t continuation_count = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
  } else if (lead == 0xE0) {
    continuation_count = 2, second_low = 0xA0;  // no overlong forms
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    continuation_count = 2;
  } else if (lead == 0xED) {
    continuation_count = 2, second_high = 0x9F;  // no surrogates
  } else if (lead == 0xF0) {
    continuation_count = 3, second_low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    continuation_count = 3;
  } else if (lead == 0xF4) {
    continuation_count = 3, second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t matched = 0;
  while (matched < continuation_count && at + 1 + matched < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at + 1 + matched]);
    const unsigned char low = matched == 0 ? second_low : 0x80;
    const unsigned char high = matched == 0 ? second_high : 0xBF;
    if (byte < low || byte > high) break;
    ++matched;
  }
  return {1 + matched, matched == continuation_count};
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Step step = next_step(bytes, at);
    if (step.valid) {
      text.append(bytes.substr(at, step.length));
    } else {
      text += replacement_character;
    }
    at += step.length;
  }
  return text;
}

bool is_valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Step step = next_step(bytes, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

}  // namespace nuvex::utf8
