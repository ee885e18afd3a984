/*
 * Writes and reads the binary form of a solution: an eight-byte entry count, then eight bytes for
 * each index, all little-endian. The reader takes the count, the entries and one probe byte from
 * its input, in that order, so input that is too short or too long is refused.
 */
#include "vector_search/solution.hpp"

#include <array>
#include <bit>
#include <string>

#include "vector_search/track.hpp"

namespace vector_search {
namespace {

void append_u64(std::vector<uint8_t>& out, uint64_t value) {
  // Lowest byte first: 258 becomes 2, 1 and six zeros.
  for (int byte = 0; byte < 8; ++byte) out.push_back(static_cast<uint8_t>(value >> (8 * byte)));
}

uint64_t read_u64(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  // Starts at the highest byte so that each shift makes room for the next lower one; the span must
  // hold at least 8 bytes.
  for (int byte = 7; byte >= 0; --byte) value = value << 8 | bytes[byte];
  return value;
}

rt::Error form_error(std::string why) {
  return rt::Error("invalid serialised solution: " + std::move(why));
}

rt::Error length_error(uint64_t count, std::string_view entry_bytes) {
  return form_error(std::to_string(count) + " entries announced, " + std::string(entry_bytes) +
                    " bytes follow");
}

// The entries straight into the solution's own list, so that the binary form
// is never held twice.
rt::Result<void> read_entries(SerialisedInput& input, std::vector<uint64_t>& indexes) {
  if (indexes.empty()) return {};
  const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(indexes.data()), 8 * indexes.size());
  auto read = input.read(bytes);
  if (!read) return std::unexpected(std::move(read).error());
  // A short read means the input ended early: 3 entries with only 20 bytes behind them are
  // refused.
  if (*read != bytes.size())
    return std::unexpected(length_error(indexes.size(), std::to_string(*read)));
  if constexpr (std::endian::native == std::endian::big) {
    // The bytes were copied in as they stood, so a big-endian host must swap each entry.
    for (uint64_t& index : indexes) index = std::byteswap(index);
  }
  return {};
}

}  // namespace

std::vector<uint8_t> serialise_solution(const Solution& solution) {
  std::vector<uint8_t> out;
  // Room for the count and the entries: 3 indexes take 32 bytes.
  out.reserve(8 * (solution.indexes.size() + 1));
  append_u64(out, solution.indexes.size());
  for (uint64_t index : solution.indexes) append_u64(out, index);
  return out;
}

rt::Result<Solution> read_serialised_solution(SerialisedInput& input) {
  std::array<uint8_t, 8> count_bytes{};
  auto read = input.read(count_bytes);
  if (!read) return std::unexpected(std::move(read).error());
  if (*read < count_bytes.size())
    return std::unexpected(
        form_error(std::to_string(*read) + " bytes, too short for its entry count"));
  const uint64_t count = read_u64(count_bytes);
  // Must come before the resize, or a few bytes of input could demand memory for any count they
  // name.
  if (count > max_generated_queries)
    return std::unexpected(form_error(std::to_string(count) +
                                      " entries announced, more than any instance has (" +
                                      std::to_string(max_generated_queries) + ")"));

  Solution solution;
  solution.indexes.resize(count);
  if (auto entries = read_entries(input, solution.indexes); !entries)
    return std::unexpected(std::move(entries).error());

  // One byte is enough to show that the input goes on past the announced entries.
  uint8_t beyond = 0;
  auto more = input.read(std::span(&beyond, 1));
  if (!more) return std::unexpected(std::move(more).error());
  if (*more != 0)
    return std::unexpected(length_error(count, "more than " + std::to_string(8 * count)));
  return solution;
}

}  // namespace vector_search
