/*
 * Gathers a kernel's arguments and queues it between the waits and records that order its buffer
 * use. The push methods store addresses in args_ and note buffer reads and writes in order_;
 * queue_kernel then uses both. Arguments must be pushed in the kernel's parameter order.
 */
#include "nuvex/driver/safe/launch.hpp"

#include "nuvex/driver/result.hpp"
#include "nuvex/try.hpp"

namespace nuvex {
namespace {

// Most kernels take a handful of parameters; one allocation covers them.
constexpr size_t usual_parameter_count = 12;

}  // namespace

LaunchArgs::LaunchArgs(const Share<CudaStream>& stream, const CudaFunction& function) noexcept
    : stream_(stream), function_(function), order_(*stream) {}

LaunchArgs::~LaunchArgs() = default;

LaunchArgs prepare_launch(const Share<CudaStream>& stream, const CudaFunction& function) {
  return LaunchArgs(stream, function);
}

void LaunchArgs::push_argument(void* address) {
  if (args_.capacity() == 0) args_.reserve(usual_parameter_count);
  // Only the address is kept: what it points to must stay alive and unmoved until queue_kernel has
  // launched.
  args_.push_back(address);
}

void LaunchArgs::push_read_buffer(const detail::RawSlice& buffer) {
  order_.reads(buffer);
  push_argument(const_cast<CUdeviceptr*>(&buffer.device_ptr));
}

void LaunchArgs::push_written_buffer(const detail::RawSlice& buffer) {
  order_.writes(buffer);
  push_argument(const_cast<CUdeviceptr*>(&buffer.device_ptr));
}

LaunchArgs& LaunchArgs::record_launch_events(CUevent_flags flags) {
  event_flags_ = flags;
  return *this;
}

DriverResult<LaunchEvents> LaunchArgs::queue_kernel(const LaunchConfig& config) {
  const CudaStream& stream = *stream_;
  NUVEX_RETURN_IF_ERROR(stream.context->bind_to_thread());
  NUVEX_RETURN_IF_ERROR(order_.wait_before());
  OptionalOwner<CudaEvent> start;
  // Recorded after wait_before, so the start event directly precedes the kernel.
  if (event_flags_) start.emplace(NUVEX_TRY(stream.record_event(event_flags_)));
  NUVEX_RETURN_IF_ERROR(result::launch::kernel(function_.function_handle, config,
                                               stream.stream_handle, args_.data()));
  OptionalOwner<CudaEvent> end;
  // The kernel is already queued here, so an error from this line or record_after does not mean it
  // never ran.
  if (event_flags_) end.emplace(NUVEX_TRY(stream.record_event(event_flags_)));
  NUVEX_RETURN_IF_ERROR(order_.record_after());
  if (start && end) return LaunchEvents(std::in_place, std::move(*start), std::move(*end));
  return LaunchEvents{};
}

}  // namespace nuvex
