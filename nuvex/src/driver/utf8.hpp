// Reading driver-supplied bytes and caller paths as UTF-8: one scanner for
// both the lossy decoding of device names and the validity test of module
// paths, so the two can never disagree on what is valid.
#pragma once

#include <string>
#include <string_view>

namespace nuvex::utf8 {

// `bytes` with each maximal invalid subpart replaced by one U+FFFD.
std::string decode_lossy(std::string_view bytes);

bool is_valid(std::string_view bytes);

}  // namespace nuvex::utf8
