#include "nuvex/curand/generator.hpp"

#include <utility>

#include "nuvex/curand/result.hpp"

namespace nuvex::curand {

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

CurandResult<void> DeviceGenerator::use_stream_of(const detail::RawSlice& output) {
  return result::generator::set_stream(handle(), output.stream->stream_handle);
}

CurandResult<void> DeviceGenerator::generate(CudaSlice<unsigned int>& output) {
  if (auto on_stream = use_stream_of(output.raw()); !on_stream) return on_stream;
  return result::generator::generate(handle(), reinterpret_cast<unsigned int*>(output.device_ptr()), output.len());
}

CurandResult<void> DeviceGenerator::generate_uniform(CudaSlice<float>& output) {
  if (auto on_stream = use_stream_of(output.raw()); !on_stream) return on_stream;
  return result::generator::generate_uniform(handle(), reinterpret_cast<float*>(output.device_ptr()),
                                             output.len());
}

CurandResult<void> DeviceGenerator::generate_normal(CudaSlice<float>& output, float mean, float stddev) {
  if (auto on_stream = use_stream_of(output.raw()); !on_stream) return on_stream;
  return result::generator::generate_normal(handle(), reinterpret_cast<float*>(output.device_ptr()),
                                            output.len(), mean, stddev);
}

}  // namespace nuvex::curand
