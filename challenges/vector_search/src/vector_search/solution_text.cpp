#include "vector_search/solution_text.hpp"

#include "base64.hpp"
#include "deflate.hpp"

namespace vector_search {
namespace {

class InflatedInput final : public SerialisedInput {
 public:
  explicit InflatedInput(Inflater& inflater) : inflater_(inflater) {}
  rt::Result<size_t> read(std::span<uint8_t> out) override { return inflater_.read(out); }

 private:
  Inflater& inflater_;
};

}  // namespace

std::string encode_solution(const Solution& solution) {
  return base64_encode(deflate_bytes(serialise_solution(solution)));
}

rt::Result<Solution> decode_solution(std::string_view text) {
  const auto compressed = base64_decode(text);
  if (!compressed) return std::unexpected(rt::Error("invalid solution text: not base64"));
  // Inflated only as far as the binary form asks, so the entry count it
  // announces bounds the memory a text can take.
  Inflater inflater(*compressed);
  InflatedInput input(inflater);
  auto solution = read_serialised_solution(input);
  if (!solution) return std::unexpected(std::move(solution).error());
  if (auto finished = inflater.finish(); !finished)
    return std::unexpected(std::move(finished).error());
  return solution;
}

}  // namespace vector_search
