/*
 * Runs cuBLAS through CudaBlas, which ties a library handle to a stream. After create has set up
 * the pair, sgemm checks the buffer lengths, binds the stream's context, orders the buffers
 * against their other uses, queues the product and records it. The handle's owner is a share of
 * the stream, through which release reaches the context.
 */
#include "nuvex/cublas/safe.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "nuvex/cublas/result.hpp"
#include "nuvex/driver/safe/buffer_order.hpp"
#include "nuvex/try.hpp"
#include "errors/panic.hpp"

namespace nuvex::cublas {
namespace {

// Elements a column-major rows x cols matrix with leading dimension ld spans,
// or none when the library will refuse the shape before touching memory.
std::optional<std::int64_t> spanned_elements(int rows, int cols, int ld) {
  if (rows < 0 || cols < 0 || ld < (rows > 1 ? rows : 1)) return std::nullopt;
  if (rows == 0 || cols == 0) return 0;
  // The last column needs only its rows, not a full ld: 3 x 5 with ld 4 spans 4 * 4 + 3 = 19.
  // Widening ld first keeps the product from overflowing int.
  return std::int64_t{ld} * (cols - 1) + rows;
}

// Panics when the buffer is too short. A shape with no span passes, leaving the library to report
// it as an error.
void require_spans(const char* what, std::size_t len, int rows, int cols, int ld) {
  const auto needed = spanned_elements(rows, cols, ld);
  if (needed && static_cast<std::uint64_t>(*needed) > len) {
    rt::panic_assert_failed(std::string(what) + ".len() >= " + std::to_string(*needed));
  }
}

bool transposed(cublasOperation_t op) { return op != CUBLAS_OP_N; }

}  // namespace

BlasResult<CudaBlas> CudaBlas::create(const Share<CudaStream>& stream) {
  // Work for cuBLAS is driver work: the stream's context is made current first.
  NUVEX_RETURN_IF_ERROR(stream->context->bind_to_thread());
  const cublasHandle_t handle = NUVEX_TRY(result::create_handle());
  // Wrapped before set_stream, so a failure there returns through the destructor of blas instead
  // of dropping a bare handle.
  CudaBlas blas(handle, stream.clone());
  NUVEX_RETURN_IF_ERROR(result::set_stream(handle, stream->stream_handle));
  return blas;
}

void BlasHandleTraits::release(const Share<CudaStream>& stream, cublasHandle_t handle) {
  CudaContext& context = *stream->context;
  context.bind_for_release();
  // There is no caller to return an error to, so a failed destroy is parked on the context.
  if (!result::destroy_handle(handle)) context.park_library_release_failure();
}

BlasResult<void> CudaBlas::set_stream(const Share<CudaStream>& stream) {
  RT_ASSERT(same_context(stream->context, handle_.owner()->context));
  NUVEX_RETURN_IF_ERROR(stream->context->bind_to_thread());
  NUVEX_RETURN_IF_ERROR(result::set_stream(handle_.get(), stream->stream_handle));
  // Replaced only once the library has accepted the stream, because sgemm orders its buffers on
  // the owner's stream and the two must agree.
  handle_.owner() = stream.clone();
  return {};
}

BlasResult<void> CudaBlas::sgemm(const GemmConfig& config, const CudaSlice<float>& a, const CudaSlice<float>& b,
                                 CudaSlice<float>& c) const {
  const bool ta = transposed(config.transa), tb = transposed(config.transb);
  // The config gives the shape after op is applied, so a transposed operand is stored with its
  // dimensions swapped: A is k x m instead of m x k.
  require_spans("a", a.len(), ta ? config.k : config.m, ta ? config.m : config.k, config.lda);
  require_spans("b", b.len(), tb ? config.n : config.k, tb ? config.k : config.n, config.ldb);
  require_spans("c", c.len(), config.m, config.n, config.ldc);

  const CudaStream& stream = *handle_.owner();
  NUVEX_RETURN_IF_ERROR(stream.context->bind_to_thread());
  BufferOrder order(stream);
  order.reads(a.raw());
  order.reads(b.raw());
  order.writes(c.raw());
  NUVEX_RETURN_IF_ERROR(order.wait_before());
  NUVEX_RETURN_IF_ERROR(result::sgemm(handle_.get(), config.transa, config.transb, config.m, config.n, config.k,
                                      &config.alpha, reinterpret_cast<const float*>(a.device_ptr()), config.lda,
                                      reinterpret_cast<const float*>(b.device_ptr()), config.ldb, &config.beta,
                                      reinterpret_cast<float*>(c.device_ptr()), config.ldc));
  // Must follow the queued call, so that what is recorded covers the product.
  NUVEX_RETURN_IF_ERROR(order.record_after());
  return {};
}

}  // namespace nuvex::cublas
