// The hyperparameter reader against the strict check: it accepts exactly what
// the check accepts (numbers too large for a double may go either way), and
// refuses everything else with an error, never with a crash or an escaping
// exception. An accepted object must read back the same from its own dump.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "json_object_reader.hpp"
#include "strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fuzz::StrictVerdict strict = fuzz::StrictJsonObject::check(text);
  const rt::Result<invector_faster::Hyperparameters> parsed = entry::read_json_object(text);
  if (parsed.has_value() != strict.valid && !(strict.valid && strict.overflowing_number)) {
    std::fprintf(stderr, "reader %s what the strict check %s\n",
                 parsed ? "accepts" : "refuses", strict.valid ? "accepts" : "refuses");
    if (!parsed) std::fprintf(stderr, "reader's error: %s\n", parsed.error().message().c_str());
    std::abort();
  }
  if (!parsed) {
    if (parsed.error().message().empty()) std::abort();
    return 0;
  }
  const std::string dumped = nlohmann::json(*parsed).dump();
  const rt::Result<invector_faster::Hyperparameters> again = entry::read_json_object(dumped);
  if (!again || *again != *parsed) {
    std::fprintf(stderr, "the reader's own dump does not read back: %s\n", dumped.c_str());
    std::abort();
  }
  return 0;
}
