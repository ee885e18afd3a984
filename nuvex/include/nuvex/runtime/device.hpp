// What the runtime API tells about itself and the devices it sees: its own
// and the driver's CUDA version, the device count and a device's main
// properties, each a RuntimeApiResult.
#pragma once

#include <string>

#include "nuvex/runtime/error.hpp"

namespace nuvex::runtime {

struct CudaVersion {
  int major;
  int minor;

  // From the runtime's encoding, 1000 * major + 10 * minor (12060 is 12.6).
  static CudaVersion decode(int encoded);
  std::string to_string() const;  // "12.6"
  friend bool operator==(CudaVersion, CudaVersion) = default;
};

RuntimeApiResult<CudaVersion> runtime_version();
// 0.0 when no driver is installed: the runtime reports that as a success.
RuntimeApiResult<CudaVersion> driver_version();

struct DeviceProperties {
  int ordinal;
  int compute_capability_major;
  int compute_capability_minor;
  int multiprocessor_count;
  int warp_size;
  int max_threads_per_block;
};

RuntimeApiResult<int> device_count();
RuntimeApiResult<DeviceProperties> device_properties(int ordinal);

}  // namespace nuvex::runtime
