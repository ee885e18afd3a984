// The entry points whose out-values the tests read, and the fake's state.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "control.h"
#include "fake_cudart.hpp"
#include "nuvex/runtime/types.hpp"

using namespace nuvex::runtime;

namespace {

struct State {
  std::mutex mutex;
  std::map<std::string, std::size_t> counts;
};

State& state() {
  static State instance;
  return instance;
}

std::atomic<int> version{12080};

// cudaPointerAttributes as CUDA 12 lays it out.
struct PointerAttributes12 {
  int type;
  int device;
  void* devicePointer;
  void* hostPointer;
};

}  // namespace

void fake_cudart::note_call(const char* entry) {
  std::lock_guard lock(state().mutex);
  ++state().counts[entry];
}

extern "C" {

void fake_cudart_set_version(int value) { version.store(value); }

std::size_t fake_cudart_call_count(const char* entry) {
  std::lock_guard lock(state().mutex);
  auto found = state().counts.find(entry);
  return found == state().counts.end() ? 0 : found->second;
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
  fake_cudart::note_call("cudaRuntimeGetVersion");
  *runtimeVersion = version.load();
  return cudaSuccess;
}

// Any address is device memory of device 3, mapped nowhere on the host.
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
  fake_cudart::note_call("cudaPointerGetAttributes");
  *reinterpret_cast<PointerAttributes12*>(attributes) = {cudaMemoryTypeDevice, 3, const_cast<void*>(ptr), nullptr};
  return cudaSuccess;
}

}  // extern "C"
