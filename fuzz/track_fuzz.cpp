// The track text: refused with an error or read into a track whose own text
// form reads back to the same track.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vector_search/track.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const rt::Result<vector_search::Track> track = vector_search::parse_track(text);
  if (!track) {
    if (track.error().message().empty()) std::abort();
    return 0;
  }
  const rt::Result<vector_search::Track> again = vector_search::parse_track(format_track(*track));
  if (!again || *again != *track) std::abort();
  return 0;
}
