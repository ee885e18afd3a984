#include "nuvex/driver/safe/slice.hpp"

#include "nuvex/driver/result.hpp"
#include "nuvex/layer_counters.hpp"
#include "nuvex/try.hpp"
#include "errors/panic.hpp"
#include "driver/safe/process_end.hpp"

namespace nuvex::detail {
namespace {

// A wait of the event discipline: its failure has no caller, so it is parked.
void wait_parked(const CudaStream& stream, const OptionalOwner<CudaEvent>& event) {
  if (!event) return;
  stream.context->park_failure(stream.wait(*event));
}

// Cross-stream ordering is only needed while other streams exist.
void wait_before_read(const CudaStream& stream, const RawSlice& buffer) {
  if (!stream.context->is_in_multi_stream_mode()) return;
  wait_parked(stream, buffer.write_event);
}

void wait_before_write(const CudaStream& stream, const RawSlice& buffer) {
  if (!stream.context->is_in_multi_stream_mode()) return;
  wait_parked(stream, buffer.read_event);
  wait_parked(stream, buffer.write_event);
}

// A release's wait: made even while an error is parked (a bind would take
// it and skip the wait, and the memory would go back while other streams may
// still use it); a failure is parked.
void wait_before_free(CudaContext& context, const CudaStream& stream,
                      const OptionalOwner<CudaEvent>& event) {
  if (!event) return;
  context.park_failure(result::stream::wait_event(stream.stream_handle, event->event_handle(), 0));
}

// Records `event` (if any) on `stream` when the returned guard is dropped.
SyncOnDrop record_after(const CudaStream& stream, const OptionalOwner<CudaEvent>& event) {
  return SyncOnDrop::record_event(event ? &*event : nullptr, stream);
}

void end_process_over_limit(CudaContext& context, uint64_t bytes) {
  if (!context.is_memory_tracking()) return;
  uint64_t limit = context.memory_limit.load(std::memory_order_relaxed);
  if (limit == 0) return;
  uint64_t used = context.device_memory_used.read();
  if (bytes > limit || used > limit - bytes) end_process_at_memory_limit();
}

}  // namespace

DriverResult<RawSlice> allocate(const Share<CudaStream>& stream, size_t len, size_t element_size) {
  CudaContext& context = *stream->context;
  size_t bytes = 0;
  if (__builtin_mul_overflow(len, element_size, &bytes)) {
    // No device holds more bytes than a size_t counts.
    return std::unexpected(DriverError{CUDA_ERROR_OUT_OF_MEMORY});
  }
  end_process_over_limit(context, bytes);
  NUVEX_RETURN_IF_ERROR(context.bind_to_thread());

  const CUdeviceptr address = NUVEX_TRY(context.async_alloc_supported
                                            ? result::malloc_async(stream->stream_handle, bytes)
                                            : result::malloc_sync(bytes));
  if (context.is_memory_tracking()) {
    context.device_memory_used.add(bytes);
    layer_counters::add_device_memory_used(bytes);
  }

  RawSlice buffer{stream.clone(), address, len, {}, {}};
  if (context.is_event_tracking()) {
    // On a failure the memory is given back at once rather than left
    // allocated and counted with no owner.
    auto read_event = new_event(stream->context);
    if (!read_event) release(buffer, element_size);
    CudaEvent read = NUVEX_TRY(std::move(read_event));
    auto write_event = new_event(stream->context);
    if (!write_event) release(buffer, element_size);
    CudaEvent write = NUVEX_TRY(std::move(write_event));
    buffer.read_event.emplace(std::move(read));
    buffer.write_event.emplace(std::move(write));
  }
  return buffer;
}

DriverResult<void> fill_zero(RawSlice& buffer, size_t element_size) {
  const CudaStream& stream = *buffer.stream;
  wait_before_write(stream, buffer);
  SyncOnDrop record = record_after(stream, buffer.write_event);
  return result::memset_d8_async(buffer.device_ptr, 0, buffer.len * element_size,
                                 stream.stream_handle);
}

DriverResult<void> copy_from_host(RawSlice& buffer, const void* source, size_t count,
                                  size_t element_size) {
  if (!(buffer.len >= count)) rt::panic_assert_failed("dst.len() >= src.len()");
  const CudaStream& stream = *buffer.stream;
  wait_before_write(stream, buffer);
  SyncOnDrop record = record_after(stream, buffer.write_event);
  return result::memcpy_htod_async(buffer.device_ptr, source, count * element_size,
                                   stream.stream_handle);
}

DriverResult<void> copy_to_host(const CudaStream& stream, const RawSlice& buffer, void* destination,
                                size_t element_size) {
  // Driver work on this thread needs the context current, as everywhere.
  NUVEX_RETURN_IF_ERROR(stream.context->bind_to_thread());
  wait_before_read(stream, buffer);
  SyncOnDrop record = record_after(stream, buffer.read_event);
  return result::memcpy_dtoh_async(destination, buffer.device_ptr, buffer.len * element_size,
                                   stream.stream_handle);
}

namespace {

void release_steps(RawSlice& buffer, size_t element_size) {
  const CudaStream& stream = *buffer.stream;
  CudaContext& context = *stream.context;
  context.bind_for_release();
  // Work on other streams may still use the buffer, in any mode.
  wait_before_free(context, stream, buffer.read_event);
  wait_before_free(context, stream, buffer.write_event);

  // Memory from the plain allocator goes back the same way: devices without
  // memory pools have no stream-ordered free.
  context.park_failure(context.async_alloc_supported
                           ? result::free_async(buffer.device_ptr, stream.stream_handle)
                           : result::memory_free(buffer.device_ptr));

  if (context.is_memory_tracking()) {
    uint64_t bytes = buffer.len * element_size;
    if (context.device_memory_used.read() != 0) {
      context.device_memory_used.subtract_saturating(bytes);
      layer_counters::remove_device_memory_used(bytes);
    }
  }
  buffer.read_event.reset();
  buffer.write_event.reset();
  buffer.stream.reset();
  buffer.device_ptr = 0;
  buffer.len = 0;
}

}  // namespace

void release(RawSlice& buffer, size_t element_size) {
  if (!buffer.stream) return;
  run_release_steps([&] { release_steps(buffer, element_size); });
}

}  // namespace nuvex::detail
