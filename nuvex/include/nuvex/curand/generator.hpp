// cuRAND generators that own their handle. A HostGenerator runs on the host
// and fills host memory; a DeviceGenerator fills a device buffer, queued on
// that buffer's own stream and ordered with the buffer's other streams like
// a launch that writes it. Both are seeded and offset the same way, and the
// same type, seed and offset give the same numbers.
#pragma once

#include <expected>
#include <span>
#include <variant>

#include "nuvex/curand/error.hpp"
#include "nuvex/curand/types.hpp"
#include "nuvex/driver/error.hpp"
#include "nuvex/driver/safe/slice.hpp"
#include "nuvex/unique_handle.hpp"

namespace nuvex::curand {

// A device fill fails with a DriverError (binding, ordering) or a CurandError.
using RandError = std::variant<DriverError, CurandError>;
template <class T>
using RandResult = std::expected<T, RandError>;

// Nothing is left to report a failed destroy to.
struct GeneratorTraits {
  using Handle = curandGenerator_t;
  static constexpr Handle null = nullptr;
  static void release(curandGenerator_t generator);
};

// What both kinds share: the handle, released with the object, and the state.
class CurandGenerator {
 public:
  CurandResult<void> set_seed(unsigned long long seed);
  // Skips `offset` numbers of the sequence.
  CurandResult<void> set_offset(unsigned long long offset);

 protected:
  explicit CurandGenerator(curandGenerator_t handle) noexcept : generator_(handle) {}
  curandGenerator_t handle() const noexcept { return generator_.get(); }

 private:
  UniqueHandle<GeneratorTraits> generator_;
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

  // Each makes the buffer's context current and fills the whole buffer on
  // the buffer's stream, after the work queued elsewhere that uses it
  // (while several streams exist), so any stream may read it afterwards.
  RandResult<void> generate(CudaSlice<unsigned int>& output);
  RandResult<void> generate_uniform(CudaSlice<float>& output);
  RandResult<void> generate_normal(CudaSlice<float>& output, float mean, float stddev);

 private:
  using CurandGenerator::CurandGenerator;
};

}  // namespace nuvex::curand
