// BufferOrder: how work queued on a stream is ordered with the other streams
// that use its buffers, through each buffer's read and write events. Only
// while the stream's context is in multi-stream mode: work that reads a
// buffer waits for its last write and records a read; work that writes one
// waits for its reads and its last write and records the write. Kernel
// launches, cuBLAS and cuRAND order their buffers this way, and, unlike
// buffer copies, return a failed wait or record instead of parking it.
#pragma once

#include <vector>

#include "nuvex/driver/error.hpp"
#include "nuvex/driver/safe/context.hpp"
#include "nuvex/driver/safe/slice.hpp"

namespace nuvex {

class BufferOrder {
 public:
  // For work on `stream`; the stream and the buffers named must outlive it.
  explicit BufferOrder(const CudaStream& stream) noexcept : stream_(stream) {}

  void reads(const detail::RawSlice& buffer);
  void writes(const detail::RawSlice& buffer);

  // Before the work: the stream waits for each event, in the order named.
  DriverResult<void> wait_before() const;
  // After it: each event is recorded on the stream.
  DriverResult<void> record_after() const;

  const std::vector<const CudaEvent*>& waits() const noexcept { return waits_; }
  const std::vector<const CudaEvent*>& records() const noexcept { return records_; }

 private:
  bool ordered() const { return stream_.context->is_in_multi_stream_mode(); }

  const CudaStream& stream_;
  std::vector<const CudaEvent*> waits_;
  std::vector<const CudaEvent*> records_;
};

}  // namespace nuvex
