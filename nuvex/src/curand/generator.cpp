/*
 * Fills host or device memory with random numbers from cuRAND generators. Host fills pass a span's
 * pointer and length straight to the library. Device fills share fill_on_stream_of, which takes
 * the stream from the output buffer and surrounds the library call with context binding and buffer
 * ordering. Seed and offset are set on the generator itself, apart from any fill.
 */
#include "nuvex/curand/generator.hpp"

#include <utility>

#include "nuvex/curand/result.hpp"
#include "nuvex/driver/safe/buffer_order.hpp"
#include "nuvex/try.hpp"

namespace nuvex::curand {
namespace {

// A device fill is driver work that writes `output`: bind its context,
// order it with the buffer's other streams, and queue it on its stream.
template <class Fill>
RandResult<void> fill_on_stream_of(curandGenerator_t generator, detail::RawSlice& output, Fill&& fill) {
  const CudaStream& stream = *output.stream;
  NUVEX_RETURN_IF_ERROR(stream.context->bind_to_thread());
  BufferOrder order(stream);
  order.writes(output);
  // Must come before the fill is queued, so that it cannot overtake earlier work on the buffer
  // from other streams.
  NUVEX_RETURN_IF_ERROR(order.wait_before());
  // Set on every fill because the stream belongs to the buffer, not the generator: one generator
  // may fill buffers on different streams in turn.
  NUVEX_RETURN_IF_ERROR(result::generator::set_stream(generator, stream.stream_handle));
  NUVEX_RETURN_IF_ERROR(fill());
  // Reached only if the fill was accepted; it records the write so that later users of the buffer
  // can wait for it.
  NUVEX_RETURN_IF_ERROR(order.record_after());
  return {};
}

}  // namespace

// The status is deliberately discarded, as release has no way to return it.
void GeneratorTraits::release(curandGenerator_t generator) { (void)result::generator::destroy(generator); }

CurandResult<void> CurandGenerator::set_seed(unsigned long long seed) {
  return result::generator::set_seed(handle(), seed);
}

CurandResult<void> CurandGenerator::set_offset(unsigned long long offset) {
  return result::generator::set_offset(handle(), offset);
}

CurandResult<HostGenerator> HostGenerator::create(curandRngType_t type) {
  return HostGenerator(NUVEX_TRY(result::generator::create_host(type)));
}

// The length passed is a count of elements, not bytes.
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
  return DeviceGenerator(NUVEX_TRY(result::generator::create(type)));
}

// The lambda runs inside fill_on_stream_of, after the context, ordering and stream are in place.
// An error from any of those steps returns before the library is asked to write.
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

// mean and stddev are captured by reference, which holds because fill runs before this call
// returns.
RandResult<void> DeviceGenerator::generate_normal(CudaSlice<float>& output, float mean, float stddev) {
  return fill_on_stream_of(handle(), output.raw(), [&] {
    return result::generator::generate_normal(handle(), reinterpret_cast<float*>(output.device_ptr()),
                                              output.len(), mean, stddev);
  });
}

}  // namespace nuvex::curand
