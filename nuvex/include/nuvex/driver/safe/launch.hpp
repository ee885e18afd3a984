// Kernel launch: LaunchArgs collects a kernel's arguments (and, in
// multi-stream mode, the buffer events to wait on and record: BufferOrder),
// then launches. After every launch on a fuel-check stream the module's
// "finalize_kernel" is handed the fuel charged in the GPU layer, and the
// launch fails with QEV_ERROR_OUT_OF_FUEL when the device reports the
// budget spent. The kernel alone is queued in launch.cpp; the fuel check,
// which loads a function and moves buffers, sits above it in fuel_check.cpp.
//
// A LaunchArgs borrows everything it refers to: the stream, the function,
// the buffers and the pushed values must outlive `launch`.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "nuvex/driver/launch_config.hpp"
#include "nuvex/driver/safe/buffer_order.hpp"
#include "nuvex/driver/safe/context.hpp"
#include "nuvex/driver/safe/module.hpp"
#include "nuvex/driver/safe/slice.hpp"
#include "nuvex/optional_owner.hpp"

namespace nuvex {

// The start and end events of a launch that recorded them.
using LaunchEvents = OptionalOwner<std::pair<CudaEvent, CudaEvent>>;

class LaunchArgs {
 public:
  LaunchArgs(const Share<CudaStream>& stream, const CudaFunction& function) noexcept;
  LaunchArgs(const LaunchArgs&) = delete;
  LaunchArgs& operator=(const LaunchArgs&) = delete;
  ~LaunchArgs();

  // A scalar parameter; the kernel receives the value itself.
  template <class T>
  LaunchArgs& push_value(const T& value) {
    push_argument(const_cast<void*>(static_cast<const void*>(&value)));
    return *this;
  }
  // A temporary would be gone before the launch reads it.
  template <class T>
  LaunchArgs& push_value(const T&& value) = delete;

  // A buffer the kernel only reads.
  template <class T>
  LaunchArgs& push_slice(const CudaSlice<T>& slice) {
    push_read_buffer(slice.raw());
    return *this;
  }
  // A buffer the kernel may write.
  template <class T>
  LaunchArgs& push_slice_mut(CudaSlice<T>& slice) {
    push_written_buffer(slice.raw());
    return *this;
  }

  // Records a start and an end event with `flags` around the launch.
  LaunchArgs& record_launch_events(CUevent_flags flags);

  // Queues the kernel (and, on a fuel-check stream, the fuel check).
  DriverResult<LaunchEvents> launch(const LaunchConfig& config);

  // What the launch will use, for inspection.
  const std::vector<void*>& args() const noexcept { return args_; }
  const std::vector<const CudaEvent*>& waits() const noexcept { return order_.waits(); }
  const std::vector<const CudaEvent*>& records() const noexcept { return order_.records(); }

 private:
  void push_argument(void* address);
  // Out of line, so that the metered code made from the templates above
  // stays a call.
  void push_read_buffer(const detail::RawSlice& buffer);
  void push_written_buffer(const detail::RawSlice& buffer);
  // The kernel alone, without the fuel check (launch.cpp).
  DriverResult<LaunchEvents> queue_kernel(const LaunchConfig& config);
  // The check after a launch of a kernel of `module` (fuel_check.cpp).
  static DriverResult<void> run_fuel_check(const Share<CudaStream>& stream,
                                           const Share<CudaModule>& module);

  const Share<CudaStream>& stream_;
  const CudaFunction& function_;
  BufferOrder order_;
  std::vector<void*> args_;
  std::optional<CUevent_flags> event_flags_;
};

LaunchArgs prepare_launch(const Share<CudaStream>& stream, const CudaFunction& function);

}  // namespace nuvex
