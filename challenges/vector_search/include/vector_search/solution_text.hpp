// The text form of a Solution: its compact binary form (solution.hpp),
// compressed with zlib's deflate, then standard base64 with padding.
// Decoding gives back exactly the Solution that was encoded, for every
// solution an instance can take: one of more than max_generated_queries
// entries is refused, so that a short text cannot take much memory.
#pragma once

#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "vector_search/solution.hpp"

namespace vector_search {

std::string encode_solution(const Solution& solution);
rt::Result<Solution> decode_solution(std::string_view text);

}  // namespace vector_search
