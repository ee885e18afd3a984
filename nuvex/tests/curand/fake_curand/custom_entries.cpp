// The entry points the owning layer's tests read: creation, the stream and
// the three fills; and the fake's state and knobs.
#include <map>
#include <mutex>
#include <string>

#include "control.h"
#include "fake_curand.hpp"
#include "nuvex/curand/types.hpp"
#include "nuvex/driver/types.hpp"

using namespace nuvex::curand;
using std::size_t;

// The substitute driver's, linked in: the same library the layer finds.
extern "C" CUresult cuCtxGetCurrent(CUcontext* context);
extern "C" size_t subdrv_call_log_size(void);

namespace {

// The mutex guards all the other members. An entry missing from failures succeeds, and one missing
// from counts was not called since the last reset.
struct State {
  std::mutex mutex;
  std::map<std::string, int> failures;
  std::map<std::string, size_t> counts;
  // One stream is enough because every created generator is the same fake address.
  cudaStream_t stream = nullptr;
  FakeCurandFill last_fill{};
};

// The static is built on first use, so an entry point works however early it is called.
State& state() {
  static State instance;
  return instance;
}

}  // namespace

// Takes the mutex itself, so a caller must not already hold it: std::mutex is not recursive. Calls
// that are told to fail are counted too.
curandStatus_t fake_curand::note_call(const char* entry) {
  std::lock_guard lock(state().mutex);
  ++state().counts[entry];
  auto failure = state().failures.find(entry);
  return failure == state().failures.end() ? CURAND_STATUS_SUCCESS : static_cast<curandStatus_t>(failure->second);
}

namespace {

// Records the output address without writing through it, since a device address need not be
// readable on the host. A fill that is told to fail is recorded as well.
curandStatus_t fill(const char* entry, const void* output, size_t count) {
  // Read before the context query, so the mark is the log's size on entry even if that query is
  // logged.
  const size_t mark = subdrv_call_log_size();
  CUcontext current = nullptr;
  (void)cuCtxGetCurrent(&current);
  const curandStatus_t status = fake_curand::note_call(entry);
  // Locked only after note_call has released the same mutex.
  std::lock_guard lock(state().mutex);
  state().last_fill = {entry, reinterpret_cast<std::uint64_t>(output), count,
                       reinterpret_cast<std::uint64_t>(state().stream), reinterpret_cast<std::uint64_t>(current),
                       mark};
  return status;
}

// A generator is any address the fake can tell from null.
curandGenerator_st* const fake_generator = reinterpret_cast<curandGenerator_st*>(0x5eed);

}  // namespace


extern "C" {

// A version no NVIDIA release ships, so that a report shows it read the fake.
curandStatus_t curandGetVersion(int* version) {
  *version = 10408;
  // The version is written even when a failure is set for this entry.
  return fake_curand::note_call("curandGetVersion");
}

// Also forgets the stream, so a generator set up before the reset is seen with none until it sets
// one again.
void fake_curand_reset() {
  std::lock_guard lock(state().mutex);
  state().failures.clear();
  state().counts.clear();
  state().stream = nullptr;
  state().last_fill = {};
}

void fake_curand_fail(const char* entry, int status) {
  std::lock_guard lock(state().mutex);
  if (status == 0) {
    state().failures.erase(entry);
  } else {
    state().failures[entry] = status;
  }
}

size_t fake_curand_call_count(const char* entry) {
  std::lock_guard lock(state().mutex);
  auto found = state().counts.find(entry);
  return found == state().counts.end() ? 0 : found->second;
}

FakeCurandFill fake_curand_last_fill() {
  std::lock_guard lock(state().mutex);
  // Returns a copy. Its entry pointer stays valid because the fills pass string literals.
  return state().last_fill;
}

curandStatus_t curandCreateGenerator(curandGenerator_t* generator, curandRngType_t) {
  const curandStatus_t status = fake_curand::note_call("curandCreateGenerator");
  // On failure the caller's handle is left untouched.
  if (status == CURAND_STATUS_SUCCESS) *generator = fake_generator;
  return status;
}

curandStatus_t curandSetStream(curandGenerator_t, cudaStream_t stream) {
  const curandStatus_t status = fake_curand::note_call("curandSetStream");
  std::lock_guard lock(state().mutex);
  // A failed call keeps the earlier stream.
  if (status == CURAND_STATUS_SUCCESS) state().stream = stream;
  return status;
}

curandStatus_t curandGenerate(curandGenerator_t, unsigned int* output, size_t count) {
  return fill("curandGenerate", output, count);
}

curandStatus_t curandGenerateUniform(curandGenerator_t, float* output, size_t count) {
  return fill("curandGenerateUniform", output, count);
}

// The mean and deviation are dropped, so tests cannot read them back.
curandStatus_t curandGenerateNormal(curandGenerator_t, float* output, size_t count, float, float) {
  return fill("curandGenerateNormal", output, count);
}

}  // extern "C"
