#include "nuvex/driver/safe/launch.hpp"

#include <span>

#include "driver/safe/return_on_error.hpp"
#include "nuvex/driver/result.hpp"
#include "nuvex/driver/rtsig.hpp"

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

DriverResult<LaunchEvents> LaunchArgs::launch_kernel(const LaunchConfig& config) {
  const CudaStream& stream = *stream_;
  NUVEX_RETURN_IF_ERROR(stream.context->bind_to_thread());
  NUVEX_RETURN_IF_ERROR(order_.wait_before());
  std::optional<CudaEvent> start;
  if (event_flags_) {
    auto recorded = stream.record_event(event_flags_);
    if (!recorded) return std::unexpected(recorded.error());
    start.emplace(std::move(*recorded));
  }
  NUVEX_RETURN_IF_ERROR(result::launch::kernel(
      function_.function_handle, {config.grid[0], config.grid[1], config.grid[2]},
      {config.block[0], config.block[1], config.block[2]}, config.shared_mem_bytes,
      stream.stream_handle, args_.data()));
  std::optional<CudaEvent> end;
  if (event_flags_) {
    auto recorded = stream.record_event(event_flags_);
    if (!recorded) return std::unexpected(recorded.error());
    end.emplace(std::move(*recorded));
  }
  NUVEX_RETURN_IF_ERROR(order_.record_after());
  if (start && end) return LaunchEvents(std::in_place, std::move(*start), std::move(*end));
  return LaunchEvents{};
}

// The fuel check after a launch on a fuel-check stream: hands the fuel
// charged in the GPU layer to the module's "finalize_kernel" and reads its
// verdict. Nothing (success) when the module has no such kernel.
DriverResult<void> LaunchArgs::run_fuel_check(const Share<CudaStream>& stream,
                                              const CudaFunction& launched) {
  // Looked up anew every time: the module may be any the host supplies.
  auto finalize = load_function(launched.module, "finalize_kernel");
  if (!finalize) return {};

  // Locals are released in reverse order: fuel_exhausted, spare_word,
  // fuel_taken, then the function.
  const uint64_t fuel = rtsig::take_fuel_used();
  auto fuel_taken = memcpy_stod<uint64_t>(stream, std::span<const uint64_t>(&fuel, 1));
  if (!fuel_taken) return std::unexpected(fuel_taken.error());
  auto spare_word = alloc_zeros<uint64_t>(stream, 1);
  if (!spare_word) return std::unexpected(spare_word.error());
  auto fuel_exhausted = alloc_zeros<uint64_t>(stream, 1);
  if (!fuel_exhausted) return std::unexpected(fuel_exhausted.error());

  {
    LaunchArgs finalize_args(stream, *finalize);
    finalize_args.push_slice_mut(*fuel_taken)
        .push_slice_mut(*spare_word)
        .push_slice_mut(*fuel_exhausted);
    // Only the main-launch steps: the finalize launch is not fuel-checked.
    NUVEX_RETURN_IF_ERROR(finalize_args.launch_kernel(LaunchConfig{}));
  }

  auto verdict = memcpy_dtov<uint64_t>(stream, *fuel_exhausted);
  if (!verdict) return std::unexpected(verdict.error());
  if ((*verdict)[0] != 0) return std::unexpected(DriverError{QEV_ERROR_OUT_OF_FUEL});
  return {};
}

DriverResult<LaunchEvents> LaunchArgs::launch(const LaunchConfig& config) {
  auto main_result = launch_kernel(config);
  if (!stream_->fuel_check) return main_result;
  // The check runs whatever the main launch did; its failure wins, and the
  // main result (with any events) is dropped.
  NUVEX_RETURN_IF_ERROR(run_fuel_check(stream_, function_));
  return main_result;
}

}  // namespace nuvex
