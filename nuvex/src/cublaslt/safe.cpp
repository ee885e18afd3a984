/*
 * Pairs a cuBLASLt handle with a device workspace allocated on the caller's stream. The workspace
 * is the handle's owner, and release goes through its stream to find the context to bind.
 */
#include "nuvex/cublaslt/safe.hpp"

#include <utility>

#include "nuvex/cublaslt/result.hpp"
#include "nuvex/try.hpp"

namespace nuvex::cublaslt {
namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

}  // namespace

std::size_t workspace_bytes_for(std::int32_t compute_capability_major) noexcept {
  // Compute capability 8.x gets 4 MiB, 9.0 and above 32 MiB.
  return compute_capability_major >= 9 ? 32 * mebibyte : 4 * mebibyte;
}

DriverResult<CudaSlice<std::uint8_t>> allocate_workspace(const Share<CudaStream>& stream) {
  const std::int32_t major = NUVEX_TRY(stream->context->attribute(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR));
  return alloc<std::uint8_t>(stream, workspace_bytes_for(major));
}

LtResult<CudaBlasLT> CudaBlasLT::create(const Share<CudaStream>& stream) {
  CudaSlice<std::uint8_t> workspace = NUVEX_TRY(allocate_workspace(stream));
  // Allocation left the context current on this thread.
  const cublasLtHandle_t handle = NUVEX_TRY(result::create_handle());
  return CudaBlasLT(handle, std::move(workspace));
}

void LtHandleTraits::release(const CudaSlice<std::uint8_t>& workspace, cublasLtHandle_t handle) {
  CudaContext& context = *workspace.stream()->context;
  context.bind_for_release();
  // Release returns nothing, so a failed destroy is parked on the context instead.
  if (!result::destroy_handle(handle)) context.park_library_release_failure();
}

}  // namespace nuvex::cublaslt
