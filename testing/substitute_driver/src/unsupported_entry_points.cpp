// Every driver entry point exists; those the emulation does not cover answer
// CUDA_ERROR_NOT_SUPPORTED. The emulated definitions in the other sources
// override these weak ones at link time.
#include "calls.hpp"
#include "driver_api.hpp"
#include "result_codes.hpp"

#pragma clang diagnostic ignored "-Wunused-parameter"

#define SUBDRV_UNSUPPORTED_ENTRY(name, return_type, params)                           \
  extern "C" __attribute__((weak, visibility("default"))) return_type name params try { \
    ::subdrv::Call call(#name);                                                         \
    if (call.injected()) return call.injected_result();                                 \
    return call(::subdrv::kNotSupported);                                               \
  } SUBDRV_ANSWER_EXHAUSTION
NUVEX_DRIVER_ENTRY_POINTS(SUBDRV_UNSUPPORTED_ENTRY)
#undef SUBDRV_UNSUPPORTED_ENTRY
