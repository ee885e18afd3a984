#include "vector_search/solution.hpp"

#include <string>

namespace vector_search {
namespace {

void append_u64(std::vector<uint8_t>& out, uint64_t value) {
  for (int byte = 0; byte < 8; ++byte) out.push_back(static_cast<uint8_t>(value >> (8 * byte)));
}

uint64_t read_u64(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (int byte = 7; byte >= 0; --byte) value = value << 8 | bytes[byte];
  return value;
}

}  // namespace

std::vector<uint8_t> serialise_solution(const Solution& solution) {
  std::vector<uint8_t> out;
  out.reserve(8 * (solution.indexes.size() + 1));
  append_u64(out, solution.indexes.size());
  for (uint64_t index : solution.indexes) append_u64(out, index);
  return out;
}

rt::Result<Solution> deserialise_solution(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8)
    return std::unexpected(rt::Error("invalid serialised solution: " + std::to_string(bytes.size()) +
                                     " bytes, too short for its entry count"));
  const uint64_t count = read_u64(bytes);
  const uint64_t entry_bytes = bytes.size() - 8;
  // Compared by division so that a huge count cannot wrap.
  if (entry_bytes % 8 != 0 || entry_bytes / 8 != count)
    return std::unexpected(rt::Error("invalid serialised solution: " + std::to_string(count) +
                                     " entries announced, " + std::to_string(entry_bytes) +
                                     " bytes follow"));
  Solution solution;
  solution.indexes.reserve(count);
  for (uint64_t entry = 0; entry < count; ++entry)
    solution.indexes.push_back(read_u64(bytes.subspan(8 + 8 * entry, 8)));
  return solution;
}

}  // namespace vector_search
