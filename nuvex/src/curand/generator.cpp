#include "nuvex/curand/generator.hpp"

#include <utility>

#include "nuvex/curand/result.hpp"
#include "nuvex/driver/safe/buffer_order.hpp"

namespace nuvex::curand {
namespace {

template <class Result>
RandError error_of(Result&& result) {
  return RandError(std::forward<Result>(result).error());
}

// A device fill is driver work that writes `output`: bind its context,
// order it with the buffer's other streams, and queue it on its stream.
template <class Fill>
RandResult<void> fill_on_stream_of(curandGenerator_t generator, detail::RawSlice& output, Fill&& fill) {
  const CudaStream& stream = *output.stream;
  if (auto bound = stream.context->bind_to_thread(); !bound) return std::unexpected(error_of(bound));
  BufferOrder order(stream);
  order.writes(output);
  if (auto waited = order.wait_before(); !waited) return std::unexpected(error_of(waited));
  if (auto on_stream = result::generator::set_stream(generator, stream.stream_handle); !on_stream) {
    return std::unexpected(error_of(on_stream));
  }
  if (auto filled = fill(); !filled) return std::unexpected(error_of(filled));
  if (auto recorded = order.record_after(); !recorded) return std::unexpected(error_of(recorded));
  return {};
}

}  // namespace

CurandGenerator::CurandGenerator(CurandGenerator&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

CurandGenerator& CurandGenerator::operator=(CurandGenerator&& other) {
  if (this != &other) {
    destroy();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CurandGenerator::~CurandGenerator() { destroy(); }

// Nothing is left to report a failed destroy to.
void CurandGenerator::destroy() {
  if (handle_ != nullptr) (void)result::generator::destroy(std::exchange(handle_, nullptr));
}

CurandResult<void> CurandGenerator::set_seed(unsigned long long seed) {
  return result::generator::set_seed(handle_, seed);
}

CurandResult<void> CurandGenerator::set_offset(unsigned long long offset) {
  return result::generator::set_offset(handle_, offset);
}

CurandResult<HostGenerator> HostGenerator::create(curandRngType_t type) {
  CurandResult<curandGenerator_t> handle = result::generator::create_host(type);
  if (!handle) return std::unexpected(handle.error());
  return HostGenerator(*handle);
}

CurandResult<void> HostGenerator::generate(std::span<unsigned int> output) {
  return result::generator::generate(handle(), output.data(), output.size());
}

CurandResult<void> HostGenerator::generate_uniform(std::span<float> output) {
  return result::generator::generate_uniform(handle(), output.data(), output.size());
}

CurandResult<void> HostGenerator::generate_normal(std::span<float> output, float mean, float stddev) {
  return result::generator::generate_normal(handle(), output.data(), output.size(), mean, stddev);
}

CurandResult<DeviceGenerator> DeviceGenerator::create(curandRngType_t type) {
  CurandResult<curandGenerator_t> handle = result::generator::create(type);
  if (!handle) return std::unexpected(handle.error());
  return DeviceGenerator(*handle);
}

RandResult<void> DeviceGenerator::generate(CudaSlice<unsigned int>& output) {
  return fill_on_stream_of(handle(), output.raw(), [&] {
    return result::generator::generate(handle(), reinterpret_cast<unsigned int*>(output.device_ptr()), output.len());
  });
}

RandResult<void> DeviceGenerator::generate_uniform(CudaSlice<float>& output) {
  return fill_on_stream_of(handle(), output.raw(), [&] {
    return result::generator::generate_uniform(handle(), reinterpret_cast<float*>(output.device_ptr()),
                                               output.len());
  });
}

RandResult<void> DeviceGenerator::generate_normal(CudaSlice<float>& output, float mean, float stddev) {
  return fill_on_stream_of(handle(), output.raw(), [&] {
    return result::generator::generate_normal(handle(), reinterpret_cast<float*>(output.device_ptr()),
                                              output.len(), mean, stddev);
  });
}

}  // namespace nuvex::curand
