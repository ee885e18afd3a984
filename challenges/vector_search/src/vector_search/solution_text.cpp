#include "vector_search/solution_text.hpp"

#include "base64.hpp"
#include "deflate.hpp"

namespace vector_search {

std::string encode_solution(const Solution& solution) {
  return base64_encode(deflate_bytes(serialise_solution(solution)));
}

rt::Result<Solution> decode_solution(std::string_view text) {
  const auto compressed = base64_decode(text);
  if (!compressed) return std::unexpected(rt::Error("invalid solution text: not base64"));
  const auto binary = inflate_bytes(*compressed);
  if (!binary) return std::unexpected(binary.error());
  return deserialise_solution(*binary);
}

}  // namespace vector_search
