// cuRAND calls as fallible operations: each binds cuRAND on first use (a
// failure there is a panic), calls its entry point with local storage for
// the out-values, and returns the value on CURAND_STATUS_SUCCESS or a
// CurandError holding the status unchanged. Output addresses are the
// caller's: host memory for a host generator, device memory otherwise.
#pragma once

#include <cstddef>

#include "nuvex/bound_library_report.hpp"
#include "nuvex/curand/error.hpp"
#include "nuvex/curand/types.hpp"

namespace nuvex::curand::result {

// curandGetVersion, e.g. 10307.
CurandResult<int> get_version();
// The cuRAND file the search bound and its own version (10307 is 10.3.7):
// cuRAND numbers itself apart from the CUDA release it ships with.
CurandResult<BoundLibrary> bound_library();

namespace generator {
// A generator whose output lands in device memory.
CurandResult<curandGenerator_t> create(curandRngType_t type);
// A generator that runs on the host, writing host memory.
CurandResult<curandGenerator_t> create_host(curandRngType_t type);
CurandResult<void> destroy(curandGenerator_t generator);
CurandResult<void> set_seed(curandGenerator_t generator, unsigned long long seed);
CurandResult<void> set_offset(curandGenerator_t generator, unsigned long long offset);
CurandResult<void> set_stream(curandGenerator_t generator, cudaStream_t stream);
CurandResult<void> generate(curandGenerator_t generator, unsigned int* output, std::size_t count);
CurandResult<void> generate_uniform(curandGenerator_t generator, float* output, std::size_t count);
CurandResult<void> generate_normal(curandGenerator_t generator, float* output, std::size_t count, float mean,
                                   float stddev);
}  // namespace generator

}  // namespace nuvex::curand::result
