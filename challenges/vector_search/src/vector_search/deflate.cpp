#include "deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "runtime/panic.hpp"

namespace vector_search {

std::vector<uint8_t> deflate_bytes(std::span<const uint8_t> bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(size);
  const int status = compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()),
                               Z_DEFAULT_COMPRESSION);
  // With a buffer of compressBound bytes only a lack of memory can fail.
  if (status != Z_OK) rt::panic("zlib compression failed with status " + std::to_string(status));
  out.resize(size);
  return out;
}

rt::Result<std::vector<uint8_t>> inflate_bytes(std::span<const uint8_t> compressed) {
  // zlib counts input in 32-bit units; no solution text comes near that.
  if (compressed.size() > UINT32_MAX)
    return std::unexpected(rt::Error("invalid compressed solution: too large"));
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) rt::panic("zlib could not start decompression");
  struct EndStream {
    z_stream* stream;
    ~EndStream() { inflateEnd(stream); }
  } end_stream{&stream};

  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::vector<uint8_t> out(compressed.size() * 4 + 64);
  size_t produced = 0;
  while (true) {
    if (produced == out.size()) out.resize(out.size() * 2);
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT32_MAX));
    const int status = inflate(&stream, Z_NO_FLUSH);
    produced = static_cast<size_t>(stream.next_out - out.data());
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR && stream.avail_in == 0)
      return std::unexpected(rt::Error("invalid compressed solution: the stream is cut short"));
    if (status != Z_OK && status != Z_BUF_ERROR)
      return std::unexpected(rt::Error(std::string("invalid compressed solution: ") +
                                       (stream.msg ? stream.msg : "damaged stream")));
  }
  if (stream.avail_in != 0)
    return std::unexpected(rt::Error("invalid compressed solution: bytes after the stream's end"));
  out.resize(produced);
  return out;
}

}  // namespace vector_search
