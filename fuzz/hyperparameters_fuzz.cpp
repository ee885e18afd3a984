// The hyperparameter reader against two oracles. The strict check tells what
// it must accept (numbers too large for a double may go either way): it
// accepts exactly that, and refuses everything else with an error, never
// with a crash or an escaping exception. nlohmann-json tells what an accepted
// text holds: the same map, number kinds and doubles' bits included, and the
// last value of a repeated key. The map's own dump must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_object_reader.hpp"
#include "json_oracle.hpp"
#include "strict_json.hpp"

namespace {

void expect_identical(const nlohmann::json& actual, const nlohmann::json& expected, const char* what) {
  if (json_oracle::identical(actual, expected)) return;
  std::fprintf(stderr, "%s\nread:     %s\nexpected: %s\n", what, actual.dump().c_str(),
               expected.dump().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fuzz::StrictVerdict strict = fuzz::StrictJsonObject::check(text);
  invector_faster::Hyperparameters object;
  const rt::Result<void> read = entry::read_json_object(text, object);
  if (read.has_value() != strict.valid && !(strict.valid && strict.overflowing_number)) {
    std::fprintf(stderr, "reader %s what the strict check %s\n",
                 read ? "accepts" : "refuses", strict.valid ? "accepts" : "refuses");
    if (!read) std::fprintf(stderr, "reader's error: %s\n", read.error().message().c_str());
    std::abort();
  }
  if (!read) {
    // A refused text leaves nothing behind, and says why.
    if (!object.empty() || read.error().message().empty()) std::abort();
    return 0;
  }
  const nlohmann::json actual = json_oracle::to_nlohmann(object);
  expect_identical(actual, nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false),
                   "the reader's map is not nlohmann's");
  const std::string dumped = actual.dump();
  invector_faster::Hyperparameters again;
  if (!entry::read_json_object(dumped, again)) {
    std::fprintf(stderr, "the reader's own dump is refused: %s\n", dumped.c_str());
    std::abort();
  }
  // Equal in value: a dump does not keep kinds ("-0" comes back as "0").
  if (json_oracle::to_nlohmann(again) != actual) {
    std::fprintf(stderr, "the reader's own dump reads back otherwise: %s\n", dumped.c_str());
    std::abort();
  }
  return 0;
}
