// An independent, strict check of "one JSON object" as the hyperparameter
// reader must accept it: RFC 8259 grammar, well-formed UTF-8 inside strings,
// surrogate escapes in pairs, only space, tab, line feed and carriage return
// as whitespace, and containers nested at most 127 levels, the outer object
// being level 1. Written from the grammar, not from the reader, so that the
// two can be compared.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

struct StrictVerdict {
  bool valid = false;
  // A number too large for a double: the grammar allows it, a reader may
  // refuse it (with an error, never otherwise).
  bool overflowing_number = false;
};

class StrictJsonObject {
 public:
  static StrictVerdict check(std::string_view text) {
    StrictJsonObject checker(text);
    StrictVerdict verdict;
    checker.skip_ws();
    verdict.valid = checker.peek() == '{' && checker.value(1) && (checker.skip_ws(), checker.at_end());
    verdict.overflowing_number = checker.overflowing_number_;
    return verdict;
  }

 private:
  static constexpr int kMaxLevel = 127;

  explicit StrictJsonObject(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  bool take(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }
  void skip_ws() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++pos_;
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A value whose containers sit at `level`.
  bool value(int level) {
    skip_ws();
    switch (peek()) {
      case '{': return level <= kMaxLevel && object(level);
      case '[': return level <= kMaxLevel && array(level);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int level) {
    ++pos_;  // '{'
    skip_ws();
    if (take('}')) return true;
    for (;;) {
      skip_ws();
      if (!string()) return false;
      skip_ws();
      if (!take(':') || !value(level + 1)) return false;
      skip_ws();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool array(int level) {
    ++pos_;  // '['
    skip_ws();
    if (take(']')) return true;
    for (;;) {
      if (!value(level + 1)) return false;
      skip_ws();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool digits() {
    const size_t start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ != start;
  }

  bool number() {
    const size_t start = pos_;
    take('-');
    if (take('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      digits();
    } else {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    const std::string token(text_.substr(start, pos_ - start));
    if (std::isinf(std::strtod(token.c_str(), nullptr))) overflowing_number_ = true;
    return true;
  }

  int hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = peek();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return -1;
      ++pos_;
      v = v * 16 + d;
    }
    return v;
  }

  // One UTF-8 sequence of two to four bytes, lead byte at pos_ (RFC 3629).
  bool utf8_sequence() {
    const int lead = peek();
    int count;
    int low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) count = 1;
    else if (lead == 0xE0) count = 2, low = 0xA0;
    else if (lead == 0xED) count = 2, high = 0x9F;  // no encoded surrogates
    else if (lead >= 0xE1 && lead <= 0xEF) count = 2;
    else if (lead == 0xF0) count = 3, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) count = 3;
    else if (lead == 0xF4) count = 3, high = 0x8F;
    else return false;
    ++pos_;
    for (int i = 0; i < count; ++i) {
      const int c = peek();
      if (c < low || c > high) return false;
      ++pos_;
      low = 0x80, high = 0xBF;
    }
    return true;
  }

  bool string() {
    if (!take('"')) return false;
    for (;;) {
      const int c = peek();
      if (c < 0 || c < 0x20) return false;
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') continue;
      const int e = peek();
      ++pos_;
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          const int unit = hex4();
          if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (!take('\\') || !take('u')) return false;
            const int second = hex4();
            if (second < 0xDC00 || second > 0xDFFF) return false;
          }
          break;
        }
        default: return false;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool overflowing_number_ = false;
};

}  // namespace fuzz
