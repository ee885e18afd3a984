#include "json_object_reader.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace entry {

namespace {

using nlohmann::json;
using Object = invector_faster::Hyperparameters;

// The outer object is level 1; a container opening at this level is refused.
constexpr int kRefusedLevel = 128;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string holds as they are: printable ASCII but the quote and the
// backslash. One table look-up per byte in the common case.
constexpr struct PlainBytes {
  bool table[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  }
} kPlain;

void empty_value(json& value);

void empty_array(json::array_t& array) {
  for (json& element : array) empty_value(element);
  array.clear();
}

void empty_value(json& value) {
  if (auto* array = value.get_ptr<json::array_t*>()) {
    empty_array(*array);
  } else if (auto* object = value.get_ptr<json::object_t*>()) {
    empty_containers(*object);
  }
}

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

// Only asked when a number's value is out of a double's range: then it lies
// above the largest double or below the smallest one, so the sign of the
// decimal exponent of its first non-zero digit tells which. `token` is a
// valid JSON number that is not zero.
bool above_double_range(std::string_view token) {
  size_t i = token[0] == '-' ? 1 : 0;
  // Decimal exponent of the first non-zero digit, before the written one.
  int64_t leading = 0;
  if (token[i] != '0') {
    while (i < token.size() && is_digit(token[i])) ++i, ++leading;
    --leading;
  } else {
    ++i;  // "0"
    if (i < token.size() && token[i] == '.') {
      ++i;
      leading = -1;
      while (i < token.size() && token[i] == '0') ++i, --leading;
    }
  }
  while (i < token.size() && token[i] != 'e' && token[i] != 'E') ++i;
  if (i == token.size()) return leading > 0;
  ++i;
  const bool negative_exponent = token[i] == '-';
  if (token[i] == '-' || token[i] == '+') ++i;
  // Capped far beyond any double's exponent, so that it cannot overflow.
  int64_t written = 0;
  for (; i < token.size() && written < (int64_t{1} << 40); ++i) written = written * 10 + (token[i] - '0');
  return leading + (negative_exponent ? -written : written) > 0;
}

// Recursive descent over [pos_, end_). Each step returns false after noting
// what went wrong where; the message is only made then.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : text_(text), pos_(text.data()), end_(text.data() + text.size()) {}

  // The whole text into `object`.
  bool read(Object& object) {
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

  // Skips whitespace and then `c` if it is next.
  bool take(char c) {
    skip_whitespace();
    if (pos_ == end_ || *pos_ != c) return false;
    ++pos_;
    return true;
  }

  // At '{', whose object sits at `level`. A repeated key's value is parsed
  // into the slot of the first, emptied first.
  bool read_object(Object& object, int level) {
    ++pos_;
    if (take('}')) return true;
    for (;;) {
      skip_whitespace();
      if (pos_ == end_) return fail("end of input while parsing an object");
      if (*pos_ != '"') return fail("key must be a string");
      json* slot = nullptr;
      if (!read_key(object, slot)) return false;
      if (!take(':')) return fail(pos_ == end_ ? "end of input while parsing an object" : "expected ':'");
      if (!read_value(*slot, level + 1)) return false;
      if (take('}')) return true;
      if (pos_ == end_) return fail("end of input while parsing an object");
      if (*pos_ != ',') return fail("expected ',' or '}'");
      ++pos_;
    }
  }

  // At '"': the key of a member, and `slot` set to its value in `object`:
  // new and null, or the value of an earlier member with that key, emptied.
  bool read_key(Object& object, json*& slot) {
    const char* key_start = pos_;
    std::pair<Object::iterator, bool> placed;
    if (std::string_view plain; read_plain_string(plain)) {
      placed = object.emplace(std::piecewise_construct,
                              std::forward_as_tuple(plain.data(), plain.size()),
                              std::forward_as_tuple());
    } else {
      pos_ = key_start;
      std::string key;
      if (!read_string(key)) return false;
      placed = object.try_emplace(std::move(key));
    }
    slot = &placed.first->second;
    if (!placed.second) {
      empty_value(*slot);
      *slot = nullptr;
    }
    return true;
  }

  // At '[', whose array sits at `level`. Elements are parsed in place, so
  // that whatever is built is always reachable from the outer object.
  bool read_array(json::array_t& array, int level) {
    ++pos_;
    if (take(']')) return true;
    for (;;) {
      if (!read_value(array.emplace_back(), level + 1)) return false;
      if (take(']')) return true;
      if (pos_ == end_) return fail("end of input while parsing an array");
      if (*pos_ != ',') return fail("expected ',' or ']'");
      ++pos_;
    }
  }

  // A value into `value` (null); a container here sits at `level`.
  bool read_value(json& value, int level) {
    skip_whitespace();
    if (pos_ == end_) return fail("end of input while parsing a value");
    switch (*pos_) {
      case '{':
        if (level >= kRefusedLevel) return fail("recursion limit exceeded");
        value = json::object();
        return read_object(*value.get_ptr<json::object_t*>(), level);
      case '[':
        if (level >= kRefusedLevel) return fail("recursion limit exceeded");
        value = json::array();
        return read_array(*value.get_ptr<json::array_t*>(), level);
      case '"': {
        const char* string_start = pos_;
        if (std::string_view plain; read_plain_string(plain)) {
          value = json::string_t(plain);
          return true;
        }
        pos_ = string_start;
        value = json::string_t();
        return read_string(*value.get_ptr<json::string_t*>());
      }
      case 't': return read_literal("true", value, true);
      case 'f': return read_literal("false", value, false);
      case 'n': return read_literal("null", value, nullptr);
      default: return read_number(value);
    }
  }

  template <class T>
  bool read_literal(std::string_view word, json& value, T result) {
    if (static_cast<size_t>(end_ - pos_) < word.size() ||
        std::memcmp(pos_, word.data(), word.size()) != 0) {
      return fail("invalid literal");
    }
    pos_ += word.size();
    value = result;
    return true;
  }

  // At '"': true and past the string if it holds plain bytes only (no
  // escape, no byte outside printable ASCII), its content in `content`.
  // Otherwise false, and pos_ is left for read_string to start again.
  bool read_plain_string(std::string_view& content) {
    const char* first = pos_ + 1;
    const char* p = first;
    while (p != end_ && kPlain.table[static_cast<unsigned char>(*p)]) ++p;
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
      const char* p = pos_;
      while (p != end_ && kPlain.table[static_cast<unsigned char>(*p)]) ++p;
      pos_ = p;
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

  // Integers that fit 64 bits are kept as integers (unsigned unless
  // negative), like nlohmann's own reader does; every other number is a
  // double, converted by the C++ library.
  bool read_number(json& value) {
    const char* start = pos_;
    const bool negative = pos_ != end_ && *pos_ == '-';
    if (negative) ++pos_;
    if (pos_ == end_ || !is_digit(*pos_)) return fail("invalid value", start);
    const char* digits = pos_;
    if (*pos_ == '0') ++pos_;
    else skip_digits();
    bool integral = true;
    if (pos_ != end_ && *pos_ == '.') {
      ++pos_;
      if (!skip_digits()) return fail("invalid number", start);
      integral = false;
    }
    if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
      ++pos_;
      if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
      if (!skip_digits()) return fail("invalid number", start);
      integral = false;
    }
    if (integral && read_integer(digits, negative, value)) return true;
    double number = 0;
    const auto [end, error] = std::from_chars(start, pos_, number);
    if (error == std::errc::result_out_of_range) {
      const std::string_view token(start, static_cast<size_t>(pos_ - start));
      if (above_double_range(token)) return fail("number out of range", start);
      number = negative ? -0.0 : 0.0;  // below the smallest double
    } else if (error != std::errc() || end != pos_) {
      return fail("invalid number", start);
    }
    value = number;
    return true;
  }

  // The digits [digits, pos_) as an integer, if it fits. Up to 19 digits
  // always fit; only longer ones are checked.
  bool read_integer(const char* digits, bool negative, json& value) {
    const char* const end = pos_;
    uint64_t magnitude = 0;
    if (end - digits <= 19) {
      for (const char* p = digits; p != end; ++p) magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    } else {
      for (const char* p = digits; p != end; ++p) {
        if (__builtin_mul_overflow(magnitude, 10, &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<uint64_t>(*p - '0'), &magnitude)) {
          return false;
        }
      }
    }
    if (!negative) {
      value = static_cast<json::number_unsigned_t>(magnitude);
    } else if (magnitude <= uint64_t{1} << 63) {
      value = static_cast<json::number_integer_t>(0 - magnitude);
    } else {
      return false;
    }
    return true;
  }

  std::string_view text_;
  const char* pos_;
  const char* end_;
  const char* failure_ = "";
  const char* failure_at_ = nullptr;
};

// The map under construction, emptied without heap requests however the
// reading ends, a throw included.
class ObjectUnderConstruction {
 public:
  ObjectUnderConstruction() = default;
  ObjectUnderConstruction(const ObjectUnderConstruction&) = delete;
  ObjectUnderConstruction& operator=(const ObjectUnderConstruction&) = delete;
  ~ObjectUnderConstruction() { empty_containers(object_); }

  Object& get() { return object_; }

 private:
  Object object_;
};

}  // namespace

void empty_containers(Object& object) {
  for (auto& [key, value] : object) empty_value(value);
  object.clear();
}

rt::Result<Object> read_json_object(std::string_view text) {
  ObjectUnderConstruction object;
  Reader reader(text);
  if (!reader.read(object.get())) return std::unexpected(reader.error());
  return std::move(object.get());
}

}  // namespace entry
