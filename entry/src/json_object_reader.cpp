#include "json_object_reader.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include <fast_float/fast_float.h>

namespace entry {

namespace {

using invector_faster::JsonArray;
using invector_faster::JsonObject;
using invector_faster::JsonValue;

// The outer object is level 1; a container opening at this level is refused.
constexpr int kRefusedLevel = 128;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string holds as they are ("plain"): printable ASCII but the quote
// and the backslash.
constexpr bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The same test on the eight bytes of `word` at once: the top bit of each
// byte of the result is set where that byte is not plain. Every step stays
// within its byte (no sum exceeds 0xFF), so each byte's answer is exact.
constexpr uint64_t not_plain_bytes(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101, kLow7 = kOnes * 0x7F, kTop = kOnes * 0x80;
  const uint64_t low = word & kLow7;
  const uint64_t at_least_space = low + kOnes * (0x80 - 0x20);  // top bit: low >= 0x20
  // Top bit: the low seven bits differ from the character's (a byte of
  // 0x80 or more is refused by ~word below whatever these say).
  const uint64_t not_quote = ((word ^ kOnes * '"') & kLow7) + kLow7;
  const uint64_t not_backslash = ((word ^ kOnes * '\\') & kLow7) + kLow7;
  const uint64_t plain = at_least_space & not_quote & not_backslash & ~word;
  return ~plain & kTop;
}

// Every byte value at every position, among neighbours plain and not.
constexpr bool word_test_agrees_with_byte_test() {
  for (const uint64_t filler : {uint64_t{'a'}, uint64_t{0x00}, uint64_t{0xFF}, uint64_t{'"'}}) {
    for (int position = 0; position < 8; ++position) {
      for (uint64_t c = 0; c < 256; ++c) {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word |= (i == position ? c : filler) << (8 * i);
        const uint64_t top = uint64_t{0x80} << (8 * position);
        if (((not_plain_bytes(word) & top) != 0) == is_plain(static_cast<unsigned char>(c))) return false;
      }
    }
  }
  return true;
}
static_assert(word_test_agrees_with_byte_test());
static_assert(std::endian::native == std::endian::little, "bytes are counted from the low end");

// "line L, column C" of the byte at `offset` (column: bytes since the last
// line feed, from 1).
std::string position_text(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

// Recursive descent over [pos_, end_). Each step returns false after noting
// what went wrong where; the message is only made then.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : text_(text), pos_(text.data()), end_(text.data() + text.size()) {}

  // The whole text into `object`.
  bool read(JsonObject& object) {
    skip_whitespace();
    if (pos_ == end_) return fail("end of input while parsing a value");
    // Checked before anything else is read: any other value at the top is
    // refused with this one description.
    if (*pos_ != '{') return fail("invalid type: expected a map");
    if (!read_object(object, 1)) return false;
    skip_whitespace();
    return pos_ == end_ || fail("trailing characters");
  }

  rt::Error error() const {
    return rt::Error(std::string(failure_) + " at " +
                     position_text(text_, static_cast<size_t>(failure_at_ - text_.data())));
  }

 private:
  bool fail(const char* what) { return fail(what, pos_); }
  bool fail(const char* what, const char* at) {
    failure_ = what;
    failure_at_ = at;
    return false;
  }

  void skip_whitespace() {
    while (pos_ != end_ && is_whitespace(*pos_)) ++pos_;
  }

  // The next byte that is not whitespace, or -1 at the end; pos_ is left
  // at it. Most texts have no whitespace between tokens: that case is tried
  // first.
  int peek() {
    if (pos_ != end_ && !is_whitespace(*pos_)) return static_cast<unsigned char>(*pos_);
    skip_whitespace();
    return pos_ == end_ ? -1 : static_cast<unsigned char>(*pos_);
  }

  // Skips whitespace and then `c` if it is next.
  bool take(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }

  // After an element of a container that ends with `close`: true past a
  // comma (another element follows), or true past `close` with `closed` set.
  bool next_element(char close, bool& closed, const char* what_ends) {
    const int c = peek();
    if (c == ',' || c == static_cast<unsigned char>(close)) {
      ++pos_;
      closed = c != ',';
      return true;
    }
    return fail(c < 0 ? what_ends : close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
  }

  // At '{', whose object sits at `level`. A repeated key's value is parsed
  // into the slot of the first, emptied first.
  bool read_object(JsonObject& object, int level) {
    ++pos_;
    if (take('}')) return true;
    JsonObject::iterator member = object.end();
    for (bool closed = false; !closed;) {
      if (const int c = peek(); c != '"') {
        return fail(c < 0 ? "end of input while parsing an object" : "key must be a string");
      }
      if (!read_key(object, member)) return false;
      if (!take(':')) return fail(pos_ == end_ ? "end of input while parsing an object" : "expected ':'");
      if (!read_value(member->second, level + 1)) return false;
      if (!next_element('}', closed, "end of input while parsing an object")) return false;
    }
    return true;
  }

  // At '"': the key of a member, and `member` moved from the previous
  // member (end() for none) to this one, whose value is null: new, or an
  // earlier member's with the same key, emptied. Keys tend to follow each
  // other in byte order (sorted, or numbered: "k1", "k10", "k11"), so the
  // place after the previous member is tried first: two comparisons instead
  // of a walk down the tree when it fits.
  bool read_key(JsonObject& object, JsonObject::iterator& member) {
    const JsonObject::iterator hint = member == object.end() ? member : std::next(member);
    const size_t size_before = object.size();
    const char* key_start = pos_;
    if (std::string_view plain; read_plain_string(plain)) {
      member = object.emplace_hint(hint, std::piecewise_construct,
                                   std::forward_as_tuple(plain.data(), plain.size()),
                                   std::forward_as_tuple());
    } else {
      pos_ = key_start;
      std::string key;
      if (!read_string(key)) return false;
      member = object.try_emplace(hint, std::move(key));
    }
    if (object.size() == size_before) member->second = JsonValue();
    return true;
  }

  // At '[', whose array sits at `level`. Elements are parsed in place, so
  // that whatever is built is always reachable from the outer object.
  bool read_array(JsonArray& array, int level) {
    ++pos_;
    if (take(']')) return true;
    for (bool closed = false; !closed;) {
      if (!read_value(array.emplace_back(), level + 1)) return false;
      if (!next_element(']', closed, "end of input while parsing an array")) return false;
    }
    return true;
  }

  // A value into `value` (null); a container here sits at `level`.
  bool read_value(JsonValue& value, int level) {
    const int c = peek();
    if (c < 0) return fail("end of input while parsing a value");
    switch (c) {
      case '{':
        if (level >= kRefusedLevel) return fail("recursion limit exceeded");
        return read_object(value.variant().emplace<JsonObject>(), level);
      case '[':
        if (level >= kRefusedLevel) return fail("recursion limit exceeded");
        return read_array(value.variant().emplace<JsonArray>(), level);
      case '"': {
        const char* string_start = pos_;
        if (std::string_view plain; read_plain_string(plain)) {
          value.variant().emplace<std::string>(plain);
          return true;
        }
        pos_ = string_start;
        return read_string(value.variant().emplace<std::string>());
      }
      case 't': return read_literal("true", value, true);
      case 'f': return read_literal("false", value, false);
      case 'n': return read_literal("null", value, nullptr);
      default: return read_number(value);
    }
  }

  template <class T>
  bool read_literal(std::string_view word, JsonValue& value, T result) {
    if (static_cast<size_t>(end_ - pos_) < word.size() ||
        std::memcmp(pos_, word.data(), word.size()) != 0) {
      return fail("invalid literal");
    }
    pos_ += word.size();
    value = result;
    return true;
  }

  // The first byte at or after `p` that is not plain, or end_. Eight bytes
  // at a time while eight remain.
  const char* skip_plain(const char* p) const {
    for (; end_ - p >= 8; p += 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (const uint64_t stops = not_plain_bytes(word); stops != 0) {
        return p + std::countr_zero(stops) / 8;
      }
    }
    while (p != end_ && is_plain(static_cast<unsigned char>(*p))) ++p;
    return p;
  }

  // At '"': true and past the string if it holds plain bytes only (no
  // escape, no byte outside printable ASCII), its content in `content`.
  // Otherwise false, and pos_ is left for read_string to start again.
  bool read_plain_string(std::string_view& content) {
    const char* first = pos_ + 1;
    const char* p = skip_plain(first);
    if (p == end_ || *p != '"') return false;
    content = std::string_view(first, static_cast<size_t>(p - first));
    pos_ = p + 1;
    return true;
  }

  // At '"': the string's content, unescaped, appended to `out`. Runs of
  // plain bytes are copied whole.
  bool read_string(std::string& out) {
    const char* string_start = pos_;
    ++pos_;
    const char* run = pos_;
    for (;;) {
      pos_ = skip_plain(pos_);
      if (pos_ == end_) return fail("end of input while parsing a string", string_start);
      const auto c = static_cast<unsigned char>(*pos_);
      if (c == '"') {
        out.append(run, static_cast<size_t>(pos_ - run));
        ++pos_;
        return true;
      }
      if (c == '\\') {
        out.append(run, static_cast<size_t>(pos_ - run));
        if (!read_escape(out)) return false;
        run = pos_;
      } else if (c < 0x20) {
        return fail("control character in a string");
      } else if (!skip_utf8_sequence()) {
        return fail("invalid UTF-8 in a string");
      }
    }
  }

  // One UTF-8 sequence of two to four bytes at pos_ (RFC 3629: shortest
  // form, no surrogates, at most U+10FFFF).
  bool skip_utf8_sequence() {
    const auto lead = static_cast<unsigned char>(*pos_);
    int continuation_bytes;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) continuation_bytes = 1;
    else if (lead == 0xE0) continuation_bytes = 2, low = 0xA0;
    else if (lead == 0xED) continuation_bytes = 2, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) continuation_bytes = 2;
    else if (lead == 0xF0) continuation_bytes = 3, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) continuation_bytes = 3;
    else if (lead == 0xF4) continuation_bytes = 3, high = 0x8F;
    else return false;
    if (end_ - pos_ <= continuation_bytes) return false;
    for (int i = 1; i <= continuation_bytes; ++i) {
      const auto c = static_cast<unsigned char>(pos_[i]);
      if (c < low || c > high) return false;
      low = 0x80, high = 0xBF;
    }
    pos_ += continuation_bytes + 1;
    return true;
  }

  // At '\\': the escaped character, UTF-8 encoded, appended to `out`.
  bool read_escape(std::string& out) {
    ++pos_;
    if (pos_ == end_) return fail("end of input while parsing a string");
    const char e = *pos_++;
    switch (e) {
      case '"': case '\\': case '/': out += e; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape", pos_ - 1);
    }
    uint32_t code = 0;
    if (!read_hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone trailing surrogate", pos_ - 4);
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t trailing = 0;
      if (end_ - pos_ < 2 || pos_[0] != '\\' || pos_[1] != 'u') {
        return fail("unpaired leading surrogate");
      }
      pos_ += 2;
      if (!read_hex4(trailing)) return false;
      if (trailing < 0xDC00 || trailing > 0xDFFF) return fail("unpaired leading surrogate", pos_ - 4);
      code = 0x10000 + ((code - 0xD800) << 10) + (trailing - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  bool read_hex4(uint32_t& code) {
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (pos_ == end_) return fail("end of input while parsing a string");
      const char c = *pos_;
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
      else return fail("invalid \\u escape");
      code = code * 16 + digit;
    }
    return true;
  }

  static void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool skip_digits() {
    const char* p = pos_;
    while (p != end_ && is_digit(*p)) ++p;
    const bool any = p != pos_;
    pos_ = p;
    return any;
  }

  // An integer that fits 64 bits stays an integer; every other number is a
  // double, correctly rounded by fast_float, which is compiled in: the host's
  // C++ library has differed between releases (subnormals), its value must not.
  bool read_number(JsonValue& value) {
    const char* start = pos_;
    const char* p = pos_;
    const bool negative = p != end_ && *p == '-';
    if (negative) ++p;
    if (p == end_ || !is_digit(*p)) return fail("invalid value", start);
    // The integer part is added up as it is scanned; past 19 digits the sum
    // may wrap and is not used.
    const char* digits = p;
    uint64_t magnitude = 0;
    if (*p == '0') {
      ++p;
    } else {
      for (; p != end_ && is_digit(*p); ++p) magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    }
    pos_ = p;
    const bool integral = p == end_ || (*p != '.' && *p != 'e' && *p != 'E');
    if (integral && p - digits <= 19 && store_integer(magnitude, negative, value)) return true;
    if (pos_ != end_ && *pos_ == '.') {
      ++pos_;
      if (!skip_digits()) return fail("invalid number", start);
    }
    if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
      ++pos_;
      if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
      if (!skip_digits()) return fail("invalid number", start);
    }
    if (integral && read_long_integer(digits, negative, value)) return true;
    // The token is valid JSON by now. Below the smallest double it reads as
    // a zero of its sign; above the largest as an infinity, which is refused.
    double number = 0;
    const auto [end, error] = fast_float::from_chars(start, pos_, number);
    if (error != std::errc() || end != pos_) return fail("invalid number", start);
    if (std::isinf(number)) return fail("number out of range", start);
    value = number;
    return true;
  }

  // Integers that fit 64 bits are kept as integers (unsigned unless
  // negative); false for one that does not.
  static bool store_integer(uint64_t magnitude, bool negative, JsonValue& value) {
    if (!negative) {
      value = magnitude;
    } else if (magnitude <= uint64_t{1} << 63) {
      value = static_cast<int64_t>(0 - magnitude);
    } else {
      return false;
    }
    return true;
  }

  // The 20 digits or more of [digits, pos_) as an integer, if it fits.
  bool read_long_integer(const char* digits, bool negative, JsonValue& value) {
    uint64_t magnitude = 0;
    for (const char* p = digits; p != pos_; ++p) {
      if (__builtin_mul_overflow(magnitude, 10, &magnitude) ||
          __builtin_add_overflow(magnitude, static_cast<uint64_t>(*p - '0'), &magnitude)) {
        return false;
      }
    }
    return store_integer(magnitude, negative, value);
  }

  std::string_view text_;
  const char* pos_;
  const char* end_;
  const char* failure_ = "";
  const char* failure_at_ = nullptr;
};

// Empties the map under construction unless the reading succeeded, however
// it ends, a throw included: what was built goes before the text's buffer.
class EmptiedUnlessRead {
 public:
  explicit EmptiedUnlessRead(JsonObject& object) : object_(object) {}
  EmptiedUnlessRead(const EmptiedUnlessRead&) = delete;
  EmptiedUnlessRead& operator=(const EmptiedUnlessRead&) = delete;
  ~EmptiedUnlessRead() {
    if (!read_) object_.clear();
  }

  void mark_read() { read_ = true; }

 private:
  JsonObject& object_;
  bool read_ = false;
};

}  // namespace

rt::Result<void> read_json_object(std::string_view text, JsonObject& object) {
  EmptiedUnlessRead guard(object);
  Reader reader(text);
  if (!reader.read(object)) return std::unexpected(reader.error());
  guard.mark_read();
  return {};
}

}  // namespace entry
