/*
 * Compresses a whole buffer in one call, and inflates a stream step by step into buffers the
 * caller sizes. An Inflater carries the zlib state, the input not yet handed over and an end flag
 * from one read to the next. finish belongs after the last read, because it consumes output itself
 * to learn whether any is left. A bad stream comes back as an error, while a failure to compress
 * or to start zlib panics.
 */
#include "deflate.hpp"

#include <algorithm>
#include <string>

#include "errors/panic.hpp"

namespace vector_search {
namespace {

rt::Error inflate_error(std::string_view why) {
  return rt::Error("invalid compressed solution: " + std::string(why));
}

}  // namespace

std::vector<uint8_t> deflate_bytes(std::span<const uint8_t> bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(size);
  const int status = compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()),
                               Z_DEFAULT_COMPRESSION);
  // With a buffer of compressBound bytes only a lack of memory can fail.
  if (status != Z_OK) rt::panic("zlib compression failed with status " + std::to_string(status));
  // compress2 has replaced the bound in size with the bytes it wrote, so this drops the unused
  // tail.
  out.resize(size);
  return out;
}

Inflater::Inflater(std::span<const uint8_t> compressed) : unread_(compressed) {
  if (inflateInit(&stream_) != Z_OK) rt::panic("zlib could not start decompression");
}

Inflater::~Inflater() { inflateEnd(&stream_); }

void Inflater::refill_input() {
  // A new piece goes in only when zlib has used up the last one; replacing next_in earlier would
  // lose input.
  if (stream_.avail_in != 0 || unread_.empty()) return;
  const size_t piece = std::min<size_t>(unread_.size(), UINT32_MAX);
  stream_.next_in = const_cast<Bytef*>(unread_.data());
  stream_.avail_in = static_cast<uInt>(piece);
  unread_ = unread_.subspan(piece);
}

rt::Result<size_t> Inflater::read(std::span<uint8_t> out) {
  size_t produced = 0;
  while (produced < out.size() && !ended_) {
    refill_input();
    const size_t room = std::min<size_t>(out.size() - produced, UINT32_MAX);
    stream_.next_out = out.data() + produced;
    stream_.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream_, Z_NO_FLUSH);
    // inflate lowers avail_out by what it writes: a room of 100 with 30 left adds 70.
    produced += room - stream_.avail_out;
    if (status == Z_STREAM_END) {
      ended_ = true;
    } else if (status == Z_BUF_ERROR && stream_.avail_in == 0 && unread_.empty()) {
      return std::unexpected(inflate_error("the stream is cut short"));
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      return std::unexpected(inflate_error(stream_.msg ? stream_.msg : "damaged stream"));
    }
  }
  return produced;
}

rt::Result<void> Inflater::finish() {
  // When earlier reads filled their buffers exactly, the end may not have been seen yet. Asking
  // for one more byte makes zlib process it.
  uint8_t extra = 0;
  auto more = read(std::span(&extra, 1));
  if (!more) return std::unexpected(std::move(more).error());
  if (*more != 0) return std::unexpected(inflate_error("more output than expected"));
  if (stream_.avail_in != 0 || !unread_.empty())
    return std::unexpected(inflate_error("bytes after the stream's end"));
  return {};
}

}  // namespace vector_search
