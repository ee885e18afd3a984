#include "nuvex/cublas/safe.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "nuvex/cublas/result.hpp"
#include "nuvex/driver/safe/buffer_order.hpp"
#include "runtime/panic.hpp"

namespace nuvex::cublas {
namespace {

template <class Result>
BlasError error_of(Result&& result) {
  return BlasError(std::forward<Result>(result).error());
}

// Elements a column-major rows x cols matrix with leading dimension ld spans,
// or none when the library will refuse the shape before touching memory.
std::optional<std::int64_t> spanned_elements(int rows, int cols, int ld) {
  if (rows < 0 || cols < 0 || ld < (rows > 1 ? rows : 1)) return std::nullopt;
  if (rows == 0 || cols == 0) return 0;
  return std::int64_t{ld} * (cols - 1) + rows;
}

void require_spans(const char* what, std::size_t len, int rows, int cols, int ld) {
  const auto needed = spanned_elements(rows, cols, ld);
  if (needed && static_cast<std::uint64_t>(*needed) > len) {
    rt::panic_assert_failed(std::string(what) + ".len() >= " + std::to_string(*needed));
  }
}

// Work for cuBLAS is driver work: the stream's context is made current first.
BlasResult<void> bind_context(const CudaStream& stream) {
  if (auto bound = stream.context->bind_to_thread(); !bound) return std::unexpected(error_of(bound));
  return {};
}

bool transposed(cublasOperation_t op) { return op != CUBLAS_OP_N; }

}  // namespace

BlasResult<CudaBlas> CudaBlas::create(const Share<CudaStream>& stream) {
  if (auto bound = bind_context(*stream); !bound) return std::unexpected(bound.error());
  auto handle = result::create_handle();
  if (!handle) return std::unexpected(error_of(handle));
  CudaBlas blas(*handle, stream.clone());
  if (auto set = result::set_stream(*handle, stream->stream_handle); !set) return std::unexpected(error_of(set));
  return blas;
}

CudaBlas::CudaBlas(CudaBlas&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), stream_(std::move(other.stream_)) {}

CudaBlas& CudaBlas::operator=(CudaBlas&& other) {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    stream_ = std::move(other.stream_);
  }
  return *this;
}

CudaBlas::~CudaBlas() noexcept(false) { release(); }

void CudaBlas::release() {
  if (handle_ == nullptr) return;
  run_release_steps([this] {
    CudaContext& context = *stream_->context;
    context.bind_for_release();
    if (!result::destroy_handle(std::exchange(handle_, nullptr))) context.park_library_release_failure();
    stream_.reset();
  });
}

BlasResult<void> CudaBlas::set_stream(const Share<CudaStream>& stream) {
  RT_ASSERT(same_context(stream->context, stream_->context));
  if (auto bound = bind_context(*stream); !bound) return bound;
  if (auto set = result::set_stream(handle_, stream->stream_handle); !set) return std::unexpected(error_of(set));
  stream_ = stream.clone();
  return {};
}

BlasResult<void> CudaBlas::sgemm(const GemmConfig& config, const CudaSlice<float>& a, const CudaSlice<float>& b,
                                 CudaSlice<float>& c) const {
  const bool ta = transposed(config.transa), tb = transposed(config.transb);
  require_spans("a", a.len(), ta ? config.k : config.m, ta ? config.m : config.k, config.lda);
  require_spans("b", b.len(), tb ? config.n : config.k, tb ? config.k : config.n, config.ldb);
  require_spans("c", c.len(), config.m, config.n, config.ldc);

  const CudaStream& stream = *stream_;
  if (auto bound = bind_context(stream); !bound) return bound;
  BufferOrder order(stream);
  order.reads(a.raw());
  order.reads(b.raw());
  order.writes(c.raw());
  if (auto waited = order.wait_before(); !waited) return std::unexpected(error_of(waited));
  auto done = result::sgemm(handle_, config.transa, config.transb, config.m, config.n, config.k, &config.alpha,
                            reinterpret_cast<const float*>(a.device_ptr()), config.lda,
                            reinterpret_cast<const float*>(b.device_ptr()), config.ldb, &config.beta,
                            reinterpret_cast<float*>(c.device_ptr()), config.ldc);
  if (!done) return std::unexpected(error_of(done));
  if (auto recorded = order.record_after(); !recorded) return std::unexpected(error_of(recorded));
  return {};
}

}  // namespace nuvex::cublas
