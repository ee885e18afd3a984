/*
 * Wraps cuRAND entry points from the sys table so that callers get a CurandResult, holding a value
 * or an error, instead of a status and an out parameter. CurandError::check makes that split for
 * the calls made here. A generator is created first, then optionally given a seed, offset or
 * stream, then asked for numbers, and finally passed to destroy(). The handle is raw, so the
 * caller owns it and must keep that order.
 */
#include "nuvex/curand/result.hpp"

#include "lib.hpp"
#include "nuvex/curand/sys.hpp"
#include "nuvex/try.hpp"

namespace nuvex::curand::result {

CurandResult<BoundLibrary> bound_library() {
  const int version = NUVEX_TRY(get_version());
  // cuRAND packs its version as major * 1000 + minor * 100 + patch. For 10305 that gives 10305 /
  // 1000 = 10, 305 / 100 = 3 and 10305 % 100 = 5, so 10.3.5.
  return BoundLibrary{lib::loaded_file(sys::culib().handle), {version / 1000, version % 1000 / 100, version % 100}};
}

CurandResult<int> get_version() {
  int version = 0;
  const curandStatus_t status = sys::curandGetVersion(&version);
  return CurandError::check(status, version);
}

namespace generator {

CurandResult<curandGenerator_t> create(curandRngType_t type) {
  curandGenerator_t generator = nullptr;
  const curandStatus_t status = sys::curandCreateGenerator(&generator, type);
  return CurandError::check(status, generator);
}

// A host generator runs on the CPU, so the output pointer later given to the generate functions
// must be host memory; one from create() takes device memory.
CurandResult<curandGenerator_t> create_host(curandRngType_t type) {
  curandGenerator_t generator = nullptr;
  const curandStatus_t status = sys::curandCreateGeneratorHost(&generator, type);
  return CurandError::check(status, generator);
}

CurandResult<void> destroy(curandGenerator_t generator) {
  return CurandError::check(sys::curandDestroyGenerator(generator));
}

CurandResult<void> set_seed(curandGenerator_t generator, unsigned long long seed) {
  return CurandError::check(sys::curandSetPseudoRandomGeneratorSeed(generator, seed));
}

CurandResult<void> set_offset(curandGenerator_t generator, unsigned long long offset) {
  return CurandError::check(sys::curandSetGeneratorOffset(generator, offset));
}

CurandResult<void> set_stream(curandGenerator_t generator, cudaStream_t stream) {
  return CurandError::check(sys::curandSetStream(generator, stream));
}

CurandResult<void> generate(curandGenerator_t generator, unsigned int* output, std::size_t count) {
  return CurandError::check(sys::curandGenerate(generator, output, count));
}

CurandResult<void> generate_uniform(curandGenerator_t generator, float* output, std::size_t count) {
  return CurandError::check(sys::curandGenerateUniform(generator, output, count));
}

CurandResult<void> generate_normal(curandGenerator_t generator, float* output, std::size_t count, float mean,
                                   float stddev) {
  return CurandError::check(sys::curandGenerateNormal(generator, output, count, mean, stddev));
}

}  // namespace generator
}  // namespace nuvex::curand::result
