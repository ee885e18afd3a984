// The launch as callers see it: the kernel, then, on a fuel-check stream,
// the fuel check. The check loads a function and moves buffers, so it sits
// above the kernel launch rather than inside it.
#include <span>
#include <vector>

#include "nuvex/layer_counters.hpp"
#include "nuvex/driver/safe/launch.hpp"
#include "nuvex/try.hpp"

namespace nuvex {

DriverResult<LaunchEvents> LaunchArgs::launch(const LaunchConfig& config) {
  auto main_result = queue_kernel(config);
  if (!stream_->fuel_check) return main_result;
  // The check runs whatever the main launch did; its failure wins, and the
  // main result (with any events) is dropped.
  NUVEX_RETURN_IF_ERROR(run_fuel_check(stream_, function_.module));
  return main_result;
}

// Hands the fuel charged in the GPU layer to the module's "finalize_kernel"
// and reads its verdict. Nothing (success) when the module has no such
// kernel.
DriverResult<void> LaunchArgs::run_fuel_check(const Share<CudaStream>& stream,
                                              const Share<CudaModule>& module) {
  // Looked up anew every time: the module may be any the host supplies.
  auto finalize = load_function(module, "finalize_kernel");
  if (!finalize) return {};

  // Locals are released in reverse order: fuel_exhausted, spare_word,
  // fuel_taken, then the function.
  const uint64_t fuel = layer_counters::take_fuel_used();
  CudaSlice<uint64_t> fuel_taken =
      NUVEX_TRY(memcpy_stod<uint64_t>(stream, std::span<const uint64_t>(&fuel, 1)));
  CudaSlice<uint64_t> spare_word = NUVEX_TRY(alloc_zeros<uint64_t>(stream, 1));
  CudaSlice<uint64_t> fuel_exhausted = NUVEX_TRY(alloc_zeros<uint64_t>(stream, 1));

  {
    LaunchArgs finalize_args(stream, *finalize);
    finalize_args.push_slice_mut(fuel_taken)
        .push_slice_mut(spare_word)
        .push_slice_mut(fuel_exhausted);
    // Only the kernel: the finalize launch is not fuel-checked.
    NUVEX_RETURN_IF_ERROR(finalize_args.queue_kernel(LaunchConfig{}));
  }

  const std::vector<uint64_t> verdict = NUVEX_TRY(memcpy_dtov<uint64_t>(stream, fuel_exhausted));
  if (verdict[0] != 0) return std::unexpected(DriverError{QEV_ERROR_OUT_OF_FUEL});
  return {};
}

}  // namespace nuvex
