/*
 * Answers questions about the installed CUDA and its devices by combining calls of the result
 * layer. The two version queries share one decoder, and device_properties gathers several
 * attributes into one struct. An error from a lower call is returned unchanged.
 */
#include "nuvex/runtime/device.hpp"

#include "nuvex/bound_library_report.hpp"
#include "nuvex/runtime/result.hpp"
#include "nuvex/try.hpp"

namespace nuvex::runtime {

CudaVersion CudaVersion::decode(int encoded) {
  // CUDA packs a version as major * 1000 + minor * 10, so 12040 becomes {12, 4}, which to_string
  // prints as "12.4".
  const LibraryVersion version = LibraryVersion::from_cuda_encoding(encoded);
  return {version.major, version.minor};
}

std::string CudaVersion::to_string() const { return std::to_string(major) + "." + std::to_string(minor); }

namespace {

// Taking the whole result lets both version queries pass their error through here without a check
// of their own.
RuntimeApiResult<CudaVersion> decoded(RuntimeApiResult<int> encoded) {
  return CudaVersion::decode(NUVEX_TRY(std::move(encoded)));
}

}  // namespace

RuntimeApiResult<CudaVersion> runtime_version() { return decoded(result::runtime_get_version()); }

RuntimeApiResult<CudaVersion> driver_version() { return decoded(result::driver_get_version()); }

RuntimeApiResult<int> device_count() { return result::device::get_count(); }

RuntimeApiResult<DeviceProperties> device_properties(int ordinal) {
  DeviceProperties properties{};
  properties.ordinal = ordinal;
  // Each row pairs an attribute with the member that receives it; a further int property needs
  // only its field and a row here.
  const struct {
    cudaDeviceAttr attribute;
    int DeviceProperties::*field;
  } queries[] = {
      {cudaDevAttrComputeCapabilityMajor, &DeviceProperties::compute_capability_major},
      {cudaDevAttrComputeCapabilityMinor, &DeviceProperties::compute_capability_minor},
      {cudaDevAttrMultiProcessorCount, &DeviceProperties::multiprocessor_count},
      {cudaDevAttrWarpSize, &DeviceProperties::warp_size},
      {cudaDevAttrMaxThreadsPerBlock, &DeviceProperties::max_threads_per_block},
  };
  for (const auto& query : queries) {
    // The first failing query returns its error at once, so a caller never sees half-filled
    // properties.
    properties.*query.field = NUVEX_TRY(result::device::get_attribute(ordinal, query.attribute));
  }
  return properties;
}

}  // namespace nuvex::runtime
