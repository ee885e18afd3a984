// CudaBlasLT: an owned cuBLASLt handle with its workspace, a device buffer on
// the handle's stream allocated like every CudaSlice, so it counts in the
// context's device-memory tracking and its limit (past the limit the process
// ends with status 82). 4 MiB, or 32 MiB on devices of compute capability 9
// or more. cuBLASLt calls are never charged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <variant>

#include "nuvex/cublaslt/error.hpp"
#include "nuvex/cublaslt/types.hpp"
#include "nuvex/driver/error.hpp"
#include "nuvex/driver/safe/core.hpp"
#include "nuvex/unique_handle.hpp"

namespace nuvex::cublaslt {

using LtError = std::variant<DriverError, CublasLtError>;
template <class T>
using LtResult = std::expected<T, LtError>;

// Workspace bytes for a device of compute capability `major`.x.
std::size_t workspace_bytes_for(std::int32_t compute_capability_major) noexcept;

// The device's compute capability decides the size.
DriverResult<CudaSlice<std::uint8_t>> allocate_workspace(const Share<CudaStream>& stream);

// A handle with its workspace. Released in the workspace's context, a
// failure parked there (park_library_release_failure); the workspace goes
// after it.
struct LtHandleTraits {
  using Handle = cublasLtHandle_t;
  using Owner = CudaSlice<std::uint8_t>;
  static constexpr Handle null = nullptr;
  static void release(const CudaSlice<std::uint8_t>& workspace, cublasLtHandle_t handle);
};

class CudaBlasLT {
 public:
  // The workspace first, then the handle; a failed handle gives the
  // workspace back.
  static LtResult<CudaBlasLT> create(const Share<CudaStream>& stream);

  cublasLtHandle_t handle() const noexcept { return handle_.get(); }
  const CudaSlice<std::uint8_t>& workspace() const noexcept { return handle_.owner(); }
  const Share<CudaStream>& stream() const noexcept { return workspace().stream(); }

 private:
  CudaBlasLT(cublasLtHandle_t handle, CudaSlice<std::uint8_t> workspace) noexcept
      : handle_(std::move(workspace), handle) {}

  UniqueHandle<LtHandleTraits> handle_;
};

}  // namespace nuvex::cublaslt
