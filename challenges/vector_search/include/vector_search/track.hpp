// Track: what an instance is generated from, and its text form
// "num_queries=<n>".
//
// The reader ignores blanks (spaces, tabs) around keys and values and refuses
// anything else it does not understand: a pair without '=', an empty key or
// value, an unknown key, a key given twice, a missing num_queries, and a value
// that is not a plain decimal u32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace vector_search {

struct Track {
  uint32_t num_queries = 0;

  bool operator==(const Track&) const = default;
};

inline constexpr std::string_view track_num_queries_key = "num_queries";

// The shape every instance has.
inline constexpr uint32_t challenge_vector_dims = 250;
inline constexpr uint32_t database_vectors_per_query = 100;

// The largest num_queries whose database (num_queries * 100 * 250 values)
// still fits a 32-bit element count: no instance has more queries, so no
// acceptable solution has more entries.
inline constexpr uint32_t max_generated_queries =
    UINT32_MAX / (database_vectors_per_query * challenge_vector_dims);

rt::Result<Track> parse_track(std::string_view text);
std::string format_track(const Track& track);

}  // namespace vector_search
