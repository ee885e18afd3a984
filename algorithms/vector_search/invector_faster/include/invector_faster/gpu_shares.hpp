// The GPU objects the slot receives shares of. With the GPU layer in the
// build these are its own types; without it (early builds) minimal stand-ins
// of the same layout whose release steps do nothing.
#pragma once

#include "nuvex/share.hpp"

#if INVECTOR_HAS_GPU_LAYER
#include "nuvex/driver/safe/core.hpp"
#else
#include <cstdint>

namespace nuvex {

struct CudaContext {
  void* context_handle = nullptr;
  uint64_t device_ordinal = 0;
};

struct CudaStream {
  Share<CudaContext> context;
  void* stream_handle = nullptr;
  bool fuel_check = false;
};

struct CudaModule {
  Share<CudaContext> context;
  void* module_handle = nullptr;
};

}  // namespace nuvex
#endif
