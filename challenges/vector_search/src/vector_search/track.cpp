/*
 * Turns comma-separated key=value text into a Track and writes a Track back as one such pair. The
 * parser takes one pair per turn, left to right, and stops at the first fault with an error that
 * quotes the whole text. A count of 0 passes here; check_track refuses it before generation.
 */
#include "vector_search/track.hpp"

#include <charconv>
#include <optional>
#include <string>

namespace vector_search {
namespace {

// Only spaces and tabs are cut, so a newline stays in the value and gets it refused.
std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

rt::Error track_error(std::string_view text, std::string_view why) {
  std::string message = "invalid track \"";
  message.append(text).append("\": ").append(why);
  return rt::Error(std::move(message));
}

}  // namespace

rt::Result<Track> parse_track(std::string_view text) {
  std::optional<uint32_t> num_queries;
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    // With no comma left, npos makes this the whole remainder.
    const std::string_view pair = rest.substr(0, comma);
    const auto equals = pair.find('=');
    // Empty text or a trailing comma yields an empty pair, which is refused here.
    if (equals == std::string_view::npos)
      return std::unexpected(
          track_error(text, "\"" + std::string(trim_blanks(pair)) + "\" is not of the form key=value"));
    const std::string_view key = trim_blanks(pair.substr(0, equals));
    const std::string_view value = trim_blanks(pair.substr(equals + 1));
    if (key.empty()) return std::unexpected(track_error(text, "empty key"));
    if (key != track_num_queries_key)
      return std::unexpected(track_error(text, "unknown key \"" + std::string(key) + "\""));
    if (num_queries) return std::unexpected(track_error(text, "key \"" + std::string(key) + "\" given twice"));

    uint32_t parsed = 0;
    const char* end = value.data() + value.size();
    const auto [stop, status] = std::from_chars(value.data(), end, parsed);
    // from_chars stops at the first non-digit: "12x" gives 12, and only stop != end refuses it.
    // 4294967296 overflows and fails through status.
    if (value.empty() || status != std::errc{} || stop != end)
      return std::unexpected(track_error(text, "value \"" + std::string(value) + "\" of \"" + std::string(key) +
                                       "\" is not an integer (decimal digits, at most 4294967295)"));
    num_queries = parsed;

    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (!num_queries)
    return std::unexpected(track_error(text, "missing key \"" + std::string(track_num_queries_key) + "\""));
  return Track{*num_queries};
}

std::string format_track(const Track& track) {
  return std::string(track_num_queries_key) + "=" + std::to_string(track.num_queries);
}

}  // namespace vector_search
