// The solution text (base64 of deflate of the binary form): refused with an
// error or decoded into a solution whose own text decodes to the same. Random
// bytes rarely get past base64, so the first byte picks the layer the rest
// drives: 0 the text itself, 1 the compressed stream (base64 is added), 2 the
// binary form (compression and base64 are added).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base64.hpp"
#include "deflate.hpp"
#include "vector_search/solution_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  std::string text;
  switch (data[0]) {
    case 0: text.assign(rest.begin(), rest.end()); break;
    case 1: text = vector_search::base64_encode(rest); break;
    case 2: text = vector_search::base64_encode(vector_search::deflate_bytes(rest)); break;
    default: return -1;
  }
  const rt::Result<vector_search::Solution> solution = vector_search::decode_solution(text);
  if (!solution) {
    if (solution.error().message().empty()) std::abort();
    return 0;
  }
  const rt::Result<vector_search::Solution> again =
      vector_search::decode_solution(vector_search::encode_solution(*solution));
  if (!again || *again != *solution) std::abort();
  return 0;
}
