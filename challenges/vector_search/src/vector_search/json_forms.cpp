/*
 * Converts tracks, solutions and solution data between their C++ types and JSON values. A track or
 * solution is a JSON string whose content is handed to the text parser or decoder, while solution
 * data is an object with a single list of indexes. Each reader checks the JSON type first and
 * returns an error that says what it found instead. The writers produce the same shapes the
 * readers take.
 */
#include "vector_search/json_forms.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "vector_search/solution_text.hpp"

namespace vector_search {
namespace {

using nlohmann::json;

// A value's JSON text for a message. A string built in code may hold bytes
// that are not UTF-8, for which the plain dump() throws; they are written as
// U+FFFD instead, and valid text comes out as dump() writes it.
std::string message_text(const json& value) {
  return value.dump(/*indent=*/-1, /*indent_char=*/' ', /*ensure_ascii=*/false,
                    json::error_handler_t::replace);
}

// What was found, in the words of the wrong-type message.
std::string describe(const json& value) {
  // Scalars are quoted with their value, but lists and maps only by kind, so a large one cannot
  // swell the message. Strings get no backticks because their JSON text already has quotes: 5
  // gives "integer `5`", while abc gives "string "abc"".
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + message_text(value) + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + message_text(value) + "`";
    case json::value_t::number_float: return "floating point `" + message_text(value) + "`";
    case json::value_t::string: return "string " + message_text(value);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "discarded value";
}

rt::Error invalid_type(const json& found, std::string_view expected) {
  return rt::Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

constexpr std::string_view indexes_name = "indexes";

// Stops at the first bad entry and returns its error, never a partial list.
rt::Result<std::vector<uint64_t>> indexes_from_json(const json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<uint64_t> indexes;
  indexes.reserve(value.size());
  for (const json& entry : value) {
    // is_number_integer is also true for unsigned values, so this test has to come first. The
    // parser stores -1 as signed, which leads to the "invalid value" message, while 1.5 reaches
    // the wrong-type one.
    if (entry.is_number_unsigned()) {
      indexes.push_back(entry.get<uint64_t>());
    } else if (entry.is_number_integer()) {
      return std::unexpected(
          rt::Error("invalid value: integer `" + message_text(entry) + "`, expected u64"));
    } else {
      return std::unexpected(invalid_type(entry, "u64"));
    }
  }
  return indexes;
}

}  // namespace

rt::Result<Track> track_from_json(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, expecting_track));
  // get_ref throws on a value of another type, so the string check must stay ahead of it.
  return parse_track(value.get_ref<const std::string&>());
}

rt::Result<Solution> solution_from_json(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, expecting_solution));
  return decode_solution(value.get_ref<const std::string&>());
}

// Has three outcomes: the field for "indexes" or the number 0, an empty optional for another
// string or unsigned number, and an error for a key of some other type.
rt::Result<std::optional<SolutionDataField>> solution_data_field_from_json(const json& key) {
  if (key.is_string()) {
    if (key.get_ref<const std::string&>() == indexes_name) return SolutionDataField::indexes;
    return std::nullopt;
  }
  if (key.is_number_unsigned()) {
    if (key.get<uint64_t>() == 0) return SolutionDataField::indexes;
    return std::nullopt;
  }
  return std::unexpected(invalid_type(key, expecting_field_identifier));
}

rt::Result<SolutionData> solution_data_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, expecting_solution_data));
  // Empty until the field is seen, which keeps {} (missing field) apart from {"indexes": []} (a
  // valid empty list).
  std::optional<std::vector<uint64_t>> indexes;
  for (const auto& [name, field_value] : value.items()) {
    // Object keys are strings, so wrapping the name in a JSON value sends it through the string
    // branch of the shared matcher.
    auto field = solution_data_field_from_json(json(name));
    if (!field) return std::unexpected(std::move(field).error());
    if (!*field)
      return std::unexpected(
          rt::Error("unknown field `" + name + "`, expected `" + std::string(indexes_name) + "`"));
    auto read = indexes_from_json(field_value);
    if (!read) return std::unexpected(std::move(read).error());
    indexes = std::move(*read);
  }
  if (!indexes) return std::unexpected(rt::Error("missing field `" + std::string(indexes_name) + "`"));
  return SolutionData{std::move(*indexes)};
}

json track_to_json(const Track& track) { return format_track(track); }

json solution_to_json(const Solution& solution) { return encode_solution(solution); }

json solution_data_to_json(const SolutionData& data) {
  // A braced pair that starts with a string is read as an object member: indexes 3 and 7 give
  // {"indexes":[3,7]}.
  return json{{std::string(indexes_name), data.indexes}};
}

}  // namespace vector_search
