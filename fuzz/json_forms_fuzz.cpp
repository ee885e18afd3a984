// The challenge's JSON readers on any JSON value: each refuses with an error
// or reads a value whose own JSON form reads back to the same.
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "vector_search/json_forms.hpp"

namespace {

template <class T, class Read, class Write>
void check(const nlohmann::json& value, Read read, Write write) {
  const rt::Result<T> first = read(value);
  if (!first) {
    if (first.error().message().empty()) std::abort();
    return;
  }
  const rt::Result<T> again = read(write(*first));
  if (!again || *again != *first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr,
                                                     /*allow_exceptions=*/false);
  if (value.is_discarded()) return -1;
  using namespace vector_search;
  check<Track>(value, track_from_json, track_to_json);
  check<Solution>(value, solution_from_json, solution_to_json);
  check<SolutionData>(value, solution_data_from_json, solution_data_to_json);
  const auto field = solution_data_field_from_json(value);
  if (!field && field.error().message().empty()) std::abort();
  return 0;
}
