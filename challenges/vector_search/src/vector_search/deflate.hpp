// zlib-format deflate compression of byte buffers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/error.hpp"

namespace vector_search {

std::vector<uint8_t> deflate_bytes(std::span<const uint8_t> bytes);
// Refuses a stream that is damaged, cut short or followed by further bytes.
rt::Result<std::vector<uint8_t>> inflate_bytes(std::span<const uint8_t> compressed);

}  // namespace vector_search
