// Standard base64 (RFC 4648 alphabet, '=' padding). The decoder is strict:
// no blanks, padding only at the end, and unused bits zero, so every text it
// accepts is the one the encoder would write.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vector_search {

std::string base64_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace vector_search
