// Runtime API calls as fallible operations: each binds the runtime on first
// use (a failure there is a panic), calls its entry point with local storage
// for the out-values, and returns the value on cudaSuccess or a
// RuntimeApiError holding the status unchanged.
#pragma once

#include <cstddef>
#include <utility>

#include "nuvex/runtime/error.hpp"
#include "nuvex/runtime/types.hpp"

namespace nuvex::runtime::result {

// cudaRuntimeGetVersion: 1000 * major + 10 * minor.
RuntimeApiResult<int> runtime_get_version();
// cudaDriverGetVersion: likewise; 0 when no driver is installed.
RuntimeApiResult<int> driver_get_version();

namespace device {
RuntimeApiResult<int> get_count();
RuntimeApiResult<int> get_attribute(int ordinal, cudaDeviceAttr attribute);
RuntimeApiResult<int> get();
RuntimeApiResult<void> set(int ordinal);
RuntimeApiResult<void> synchronize();
}  // namespace device

// cudaMemGetInfo: (free bytes, total bytes) of the current device.
RuntimeApiResult<std::pair<std::size_t, std::size_t>> mem_get_info();

}  // namespace nuvex::runtime::result
