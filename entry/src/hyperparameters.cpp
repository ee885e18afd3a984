#include "hyperparameters.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "metering/runtime.h"
#include "runtime/panic.hpp"

namespace entry {

namespace {

using nlohmann::json;

// The outer object is level 1; the reader refuses a container at this level.
constexpr int kRefusedLevel = 128;

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "line L, column C" of the byte at `offset`, counted like the reader's own
// messages (column = bytes since the last line feed).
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

// Offset of the first container that opens at the refused level, or the
// text's size. Scanned before the reader runs: the reader has no nesting limit
// of its own, and a parser callback would charge for every value it reads.
// Text that is malformed before that point fails either way.
size_t refused_container_offset(std::string_view text) {
  int level = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++level == kRefusedLevel) return i;
    } else if (c == '}' || c == ']') {
      --level;
    }
  }
  return text.size();
}

// Empties every container below `value`, deepest first. A container whose
// elements hold no container is released by the reader without a heap
// request; the nesting limit bounds the recursion.
void empty_containers(json& value);

void empty_containers(json::object_t& object) {
  for (auto& [key, element] : object) empty_containers(element);
  object.clear();
}

void empty_containers(json& value) {
  if (auto* array = value.get_ptr<json::array_t*>()) {
    for (json& element : *array) empty_containers(element);
    array->clear();
  } else if (auto* object = value.get_ptr<json::object_t*>()) {
    empty_containers(*object);
  }
}

// The value the reader builds, released without a heap request also when a
// failure of the reader (or of the heap) leaves it half built.
class ReaderValue {
 public:
  ReaderValue() = default;
  ReaderValue(const ReaderValue&) = delete;
  ReaderValue& operator=(const ReaderValue&) = delete;
  ~ReaderValue() { empty_containers(value_); }

  json& get() { return value_; }

 private:
  json value_;
};

// The reader's own builder of values, keeping the reader's first error
// instead of throwing it. Some errors (a number out of range, 1e400) come as
// exceptions that carry no position; the position handed over with each error
// goes into the message.
class ValueBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  ValueBuilder(json& result, std::string_view text)
      : json_sax_dom_parser(result, /*allow_exceptions=*/false), text_(text) {}

  // Called with the count of bytes read when the error was found.
  template <class Exception>
  bool parse_error(size_t bytes_read, const std::string& /*token*/, const Exception& error) {
    std::string message = error.what();
    if constexpr (!std::is_same_v<Exception, json::parse_error>) {
      // The reader's own messages give the position of the last byte read.
      message += " at " + position_text(text_, bytes_read == 0 ? 0 : bytes_read - 1);
    }
    failure_ = rt::Error(std::move(message));
    return false;
  }

  std::optional<rt::Error> take_failure() { return std::move(failure_); }

 private:
  std::string_view text_;
  std::optional<rt::Error> failure_;
};

// The value the text holds, into `value`; only whitespace may follow it.
rt::Result<void> read_object(std::string_view text, json& value) {
  ValueBuilder builder(value, text);
  try {
    json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                    /*strict=*/true, /*ignore_comments=*/false);
  } catch (const json::exception& error) {
    return std::unexpected(rt::Error(error.what()));
  }
  if (auto failure = builder.take_failure()) return std::unexpected(std::move(*failure));
  return {};
}

// Owns the host's text buffer until it is released.
class HostTextBuffer {
 public:
  explicit HostTextBuffer(const PluginHyperparameters& record)
      : data_(record.data), capacity_(record.capacity), length_(record.length) {}
  HostTextBuffer(const HostTextBuffer&) = delete;
  HostTextBuffer& operator=(const HostTextBuffer&) = delete;
  ~HostTextBuffer() { release(); }

  bool length_fits() const { return length_ <= capacity_; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(data_), static_cast<size_t>(length_)};
  }
  // The host allocated it on the shared heap; capacity 0 means no buffer.
  void release() noexcept {
    if (capacity_ != 0) __heap_free(data_, static_cast<size_t>(capacity_), 1);
    capacity_ = 0;
    length_ = 0;
  }

 private:
  uint8_t* data_;
  uint64_t capacity_;
  uint64_t length_;
};

}  // namespace

rt::Result<Hyperparameters> parse_hyperparameters(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && is_json_whitespace(text[first])) ++first;
  if (first == text.size()) {
    return std::unexpected(rt::Error("end of input while parsing a value at " +
                                     position_text(text, text.size())));
  }
  // Checked before the reader sees the text: it would skip a byte-order mark.
  if (text[first] != '{') {
    return std::unexpected(
        rt::Error("invalid type: expected a map at " + position_text(text, first)));
  }
  if (const size_t refused = refused_container_offset(text); refused != text.size()) {
    return std::unexpected(
        rt::Error("recursion limit exceeded at " + position_text(text, refused)));
  }
  ReaderValue value;
  if (auto read = read_object(text, value.get()); !read) {
    return std::unexpected(std::move(read).error());
  }
  // The reader takes a NUL byte for the end of the input, so it accepts
  // "{}\0x". A NUL is never valid inside an object, so after a successful
  // read any NUL lies after the closing brace.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(rt::Error("trailing characters at " + position_text(text, nul)));
  }
  // An object, since the text starts with '{' and was read whole; get_ref
  // would throw an exception no panic reports if that ever stopped holding.
  auto* object = value.get().get_ptr<json::object_t*>();
  RT_ASSERT(object != nullptr);
  return std::move(*object);
}

ParsedHyperparameters::ParsedHyperparameters(std::optional<Hyperparameters> value)
    : value_(std::move(value)) {}

ParsedHyperparameters::~ParsedHyperparameters() {
  if (value_) empty_containers(*value_);
}

ParsedHyperparameters take_hyperparameters(const PluginHyperparameters* record) {
  if (record == nullptr || record->capacity == PLUGIN_HYPERPARAMETERS_ABSENT) {
    return ParsedHyperparameters(std::nullopt);
  }
  HostTextBuffer buffer(*record);
  RT_ASSERT(buffer.length_fits());
  rt::Result<Hyperparameters> parsed = parse_hyperparameters(buffer.text());
  buffer.release();
  if (!parsed) rt::panic_unwrap_failed(parsed.error().message());
  return ParsedHyperparameters(std::move(*parsed));
}

}  // namespace entry
