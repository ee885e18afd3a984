// zlib-format deflate compression of byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zlib.h>

#include "errors/error.hpp"

namespace vector_search {

std::vector<uint8_t> deflate_bytes(std::span<const uint8_t> bytes);

// Inflates one zlib stream into buffers the caller sizes, so that a short
// text cannot make more output than the caller is prepared to hold.
class Inflater {
 public:
  // Borrows `compressed` for the inflater's life.
  explicit Inflater(std::span<const uint8_t> compressed);
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater();

  // Fills `out` from the front and returns how much it wrote: all of it,
  // unless the stream ends first. Refuses a damaged or cut-short stream.
  rt::Result<size_t> read(std::span<uint8_t> out);
  // Refuses a stream that has output left or bytes after its end.
  rt::Result<void> finish();

 private:
  // zlib counts input in 32-bit units; longer input is handed over in pieces.
  void refill_input();

  z_stream stream_{};
  std::span<const uint8_t> unread_;
  bool ended_ = false;
};

}  // namespace vector_search
