// Solution: one database index per query, in query order; SolutionData: the
// same answer as a record with named fields (just "indexes").
//
// The compact binary form: the entry count, then every entry, each a
// little-endian u64; nothing before or after.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.hpp"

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

// Where the binary form is read from, piece by piece.
class SerialisedInput {
 public:
  virtual ~SerialisedInput() = default;
  // Fills `out` from the front and returns how much it wrote: all of it,
  // unless the input ends first.
  virtual rt::Result<size_t> read(std::span<uint8_t> out) = 0;
};

// Refuses input whose length does not match the count it starts with, and a
// count above max_generated_queries (no instance has more queries) before
// reading any entry: it never asks for more than the count's bytes and one
// byte beyond them.
rt::Result<Solution> read_serialised_solution(SerialisedInput& input);

}  // namespace vector_search
