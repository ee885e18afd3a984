// The solution text (base64, then deflate, then the binary form): refused with
// an error or decoded into a solution whose own text decodes to the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vector_search/solution_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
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
