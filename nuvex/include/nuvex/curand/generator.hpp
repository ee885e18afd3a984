// cuRAND generators that own their handle. A HostGenerator runs on the host
// and fills host memory; a DeviceGenerator fills a device buffer, queued on
// that buffer's own stream. Both are seeded and offset the same way, and the
// same type, seed and offset give the same numbers.
#pragma once

#include <span>

#include "nuvex/curand/error.hpp"
#include "nuvex/curand/types.hpp"
#include "nuvex/driver/safe/slice.hpp"

namespace nuvex::curand {

// What both kinds share: the handle, released with the object, and the state.
class CurandGenerator {
 public:
  CurandGenerator(CurandGenerator&& other) noexcept;
  // Not noexcept: releasing the old generator goes through cuRAND.
  CurandGenerator& operator=(CurandGenerator&& other);
  ~CurandGenerator();

  CurandResult<void> set_seed(unsigned long long seed);
  // Skips `offset` numbers of the sequence.
  CurandResult<void> set_offset(unsigned long long offset);

 protected:
  explicit CurandGenerator(curandGenerator_t handle) noexcept : handle_(handle) {}
  curandGenerator_t handle() const noexcept { return handle_; }

 private:
  void destroy();

  curandGenerator_t handle_;
};

class HostGenerator : public CurandGenerator {
 public:
  static CurandResult<HostGenerator> create(curandRngType_t type = CURAND_RNG_PSEUDO_DEFAULT);

  // 32-bit values, uniform over all of them.
  CurandResult<void> generate(std::span<unsigned int> output);
  // Uniform in (0, 1].
  CurandResult<void> generate_uniform(std::span<float> output);
  // XORWOW (the default) and MRG32K3A make normals in pairs and refuse an
  // odd count with CURAND_STATUS_LENGTH_NOT_MULTIPLE; the other generators
  // take any count.
  CurandResult<void> generate_normal(std::span<float> output, float mean, float stddev);

 private:
  using CurandGenerator::CurandGenerator;
};

class DeviceGenerator : public CurandGenerator {
 public:
  // Fails with cuRAND's status when CUDA cannot be initialised (no device).
  static CurandResult<DeviceGenerator> create(curandRngType_t type = CURAND_RNG_PSEUDO_DEFAULT);

  // Each fills the whole buffer on the buffer's stream; read it back on that
  // stream, or after synchronising it.
  CurandResult<void> generate(CudaSlice<unsigned int>& output);
  CurandResult<void> generate_uniform(CudaSlice<float>& output);
  CurandResult<void> generate_normal(CudaSlice<float>& output, float mean, float stddev);

 private:
  using CurandGenerator::CurandGenerator;
  CurandResult<void> use_stream_of(const detail::RawSlice& output);
};

}  // namespace nuvex::curand
