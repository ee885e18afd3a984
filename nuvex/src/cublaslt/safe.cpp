#include "nuvex/cublaslt/safe.hpp"

#include <utility>

#include "nuvex/cublaslt/result.hpp"

namespace nuvex::cublaslt {
namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

template <class Result>
LtError error_of(Result&& result) {
  return LtError(std::forward<Result>(result).error());
}

}  // namespace

std::size_t workspace_bytes_for(std::int32_t compute_capability_major) noexcept {
  return compute_capability_major >= 9 ? 32 * mebibyte : 4 * mebibyte;
}

DriverResult<CudaSlice<std::uint8_t>> allocate_workspace(const Share<CudaStream>& stream) {
  auto major = stream->context->attribute(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR);
  if (!major) return std::unexpected(major.error());
  return alloc<std::uint8_t>(stream, workspace_bytes_for(*major));
}

LtResult<CudaBlasLT> CudaBlasLT::create(const Share<CudaStream>& stream) {
  auto workspace = allocate_workspace(stream);
  if (!workspace) return std::unexpected(error_of(workspace));
  // Allocation left the context current on this thread.
  auto handle = result::create_handle();
  if (!handle) return std::unexpected(error_of(handle));
  return CudaBlasLT(*handle, std::move(*workspace));
}

CudaBlasLT::CudaBlasLT(CudaBlasLT&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), workspace_(std::move(other.workspace_)) {}

CudaBlasLT& CudaBlasLT::operator=(CudaBlasLT&& other) {
  if (this != &other) {
    release_handle();
    handle_ = std::exchange(other.handle_, nullptr);
    workspace_ = std::move(other.workspace_);
  }
  return *this;
}

CudaBlasLT::~CudaBlasLT() noexcept(false) { release_handle(); }

void CudaBlasLT::release_handle() {
  if (handle_ == nullptr) return;
  run_release_steps([this] {
    CudaContext& context = *workspace_.stream()->context;
    context.bind_for_release();
    if (!result::destroy_handle(std::exchange(handle_, nullptr))) context.park_library_release_failure();
  });
}

}  // namespace nuvex::cublaslt
