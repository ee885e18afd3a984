/*
 * Orders work on shared buffers across streams through the events their slices carry. reads() and
 * writes() collect pointers to events, wait_before() must run ahead of the work, and
 * record_after() once it is submitted. The events must outlive both calls.
 */
#include "nuvex/driver/safe/buffer_order.hpp"

#include "nuvex/try.hpp"

namespace nuvex {

void BufferOrder::reads(const detail::RawSlice& buffer) {
  if (!ordered()) return;
  if (buffer.write_event) waits_.push_back(&*buffer.write_event);
  if (buffer.read_event) records_.push_back(&*buffer.read_event);
}

// A write waits for earlier reads and writes, whereas a read waits for writes alone.
void BufferOrder::writes(const detail::RawSlice& buffer) {
  if (!ordered()) return;
  if (buffer.read_event) waits_.push_back(&*buffer.read_event);
  if (buffer.write_event) {
    waits_.push_back(&*buffer.write_event);
    records_.push_back(&*buffer.write_event);
  }
}

DriverResult<void> BufferOrder::wait_before() const {
  for (const CudaEvent* event : waits_) NUVEX_RETURN_IF_ERROR(stream_.wait(*event));
  return {};
}

DriverResult<void> BufferOrder::record_after() const {
  for (const CudaEvent* event : records_) NUVEX_RETURN_IF_ERROR(event->record(stream_));
  return {};
}

}  // namespace nuvex
