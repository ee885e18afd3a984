// The hyperparameter reader against the strict check: it accepts exactly what
// the check accepts (numbers too large for a double may go either way), and
// refuses everything else with an error, never with a crash or an escaping
// exception, and leaves the object empty. An accepted object must read back
// the same from its own dump, and hold no container if the reader says so.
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
  invector_faster::Hyperparameters object;
  const rt::Result<entry::ReadSummary> read = entry::read_json_object(text, object);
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
  // Without containers the object's own release makes no heap request.
  if (!read->holds_containers) {
    for (const auto& [key, value] : object) {
      if (value.is_structured()) std::abort();
    }
  }
  const std::string dumped = nlohmann::json(object).dump();
  invector_faster::Hyperparameters again;
  if (!entry::read_json_object(dumped, again) || again != object) {
    std::fprintf(stderr, "the reader's own dump does not read back: %s\n", dumped.c_str());
    std::abort();
  }
  return 0;
}
