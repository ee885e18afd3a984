// CudaBlas: an owned cuBLAS handle that queues its work on one CudaStream,
// and sgemm over CudaSlice<float>. Each operation first makes the stream's
// context current; so it fails with a DriverError (the binding) or a
// CublasError (the library). Every call into cuBLAS is charged (sys.hpp).
#pragma once

#include <expected>
#include <variant>

#include "nuvex/cublas/error.hpp"
#include "nuvex/cublas/types.hpp"
#include "nuvex/driver/error.hpp"
#include "nuvex/driver/safe/core.hpp"
#include "nuvex/unique_handle.hpp"

namespace nuvex::cublas {

using BlasError = std::variant<DriverError, CublasError>;
template <class T>
using BlasResult = std::expected<T, BlasError>;

// C = alpha op(A) op(B) + beta C on column-major matrices: op(A) is m x k,
// op(B) k x n, C m x n, each stored with its leading dimension.
struct GemmConfig {
  cublasOperation_t transa = CUBLAS_OP_N;
  cublasOperation_t transb = CUBLAS_OP_N;
  int m = 0, n = 0, k = 0;
  float alpha = 1.0f;
  int lda = 0, ldb = 0;
  float beta = 0.0f;
  int ldc = 0;
};

// A handle with the stream its work goes to. Released in the stream's
// context, a failure parked there (park_library_release_failure); the
// stream share goes after it.
struct BlasHandleTraits {
  using Handle = cublasHandle_t;
  using Owner = Share<CudaStream>;
  static constexpr Handle null = nullptr;
  static void release(const Share<CudaStream>& stream, cublasHandle_t handle);
};

class CudaBlas {
 public:
  // A new handle whose work goes to `stream`.
  static BlasResult<CudaBlas> create(const Share<CudaStream>& stream);

  cublasHandle_t handle() const noexcept { return handle_.get(); }
  const Share<CudaStream>& stream() const noexcept { return handle_.owner(); }
  // Later work goes to `stream`, which must belong to the same context.
  BlasResult<void> set_stream(const Share<CudaStream>& stream);

  // Scalars from the host: the handle must keep cuBLAS's default (host)
  // pointer mode. Panics when a buffer is smaller than its matrix
  // as the configuration describes it (the library would read or write past
  // it); sizes the library refuses are its CUBLAS_STATUS_INVALID_VALUE.
  // Reads a and b, writes c, ordered with their other streams like a launch.
  BlasResult<void> sgemm(const GemmConfig& config, const CudaSlice<float>& a, const CudaSlice<float>& b,
                         CudaSlice<float>& c) const;

 private:
  CudaBlas(cublasHandle_t handle, Share<CudaStream> stream) noexcept : handle_(std::move(stream), handle) {}

  UniqueHandle<BlasHandleTraits> handle_;
};

}  // namespace nuvex::cublas
