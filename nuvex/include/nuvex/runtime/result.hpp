// Runtime API calls as fallible operations: each binds the runtime on first
// use (a failure there is a panic), calls its entry point with local storage
// for the out-values, and returns the value on cudaSuccess or a
// RuntimeApiError holding the status unchanged.
#pragma once

#include <cstddef>
#include <utility>

#include "nuvex/bound_library_report.hpp"
#include "nuvex/runtime/error.hpp"
#include "nuvex/runtime/types.hpp"

namespace nuvex::runtime::result {

// cudaRuntimeGetVersion: 1000 * major + 10 * minor.
RuntimeApiResult<int> runtime_get_version();
// cudaDriverGetVersion: likewise; 0 when no driver is installed.
RuntimeApiResult<int> driver_get_version();
// The runtime file the search bound and cudaRuntimeGetVersion's version.
RuntimeApiResult<BoundLibrary> bound_library();

// What cudaPointerGetAttributes tells about an address.
struct PointerAttributes {
  cudaMemoryType type;
  int device;
  void* device_pointer;
  void* host_pointer;
};
// cudaPointerGetAttributes through CUDA 12's layout of the struct (24 bytes;
// CUDA 13's is 88): a runtime of another major version is not called and the
// answer is cudaErrorNotSupported.
RuntimeApiResult<PointerAttributes> pointer_get_attributes(const void* pointer);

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
