// Solution: one database index per query, in query order; SolutionData: the
// same answer as a record with named fields (just "indexes").
//
// The compact binary form: the entry count, then every entry, each a
// little-endian u64; nothing before or after.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/error.hpp"

namespace vector_search {

struct Solution {
  std::vector<uint64_t> indexes;

  bool operator==(const Solution&) const = default;
};

struct SolutionData {
  std::vector<uint64_t> indexes;

  bool operator==(const SolutionData&) const = default;
};

inline Solution to_solution(SolutionData data) { return Solution{std::move(data.indexes)}; }
inline SolutionData to_solution_data(Solution solution) {
  return SolutionData{std::move(solution.indexes)};
}

std::vector<uint8_t> serialise_solution(const Solution& solution);
// Refuses a buffer whose length does not match the count it starts with.
rt::Result<Solution> deserialise_solution(std::span<const uint8_t> bytes);

}  // namespace vector_search
