// Compile-time check of the NVRTC list against NVIDIA's CUDA 12.6 nvrtc.h:
// every access function has the header's signature and every status code
// its value. NVIDIA's header is read by this file only.
#include <type_traits>

#include "nuvex/nvrtc/sys.hpp"
#include "support/nvidia_signature.hpp"

// CUDA 13's nvrtc.h lacks nvrtcGetNVVM: this only compiles against 12.6's.
#include <nvrtc.h>

namespace ours = nuvex::nvrtc;

// Deprecated entry points are still exported, and still checked.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

NUVEX_STANDS_FOR(ours::nvrtcResult, ::nvrtcResult)
NUVEX_STANDS_FOR(std::remove_pointer_t<ours::nvrtcProgram>, std::remove_pointer_t<::nvrtcProgram>)
static_assert(sizeof(ours::nvrtcResult) == sizeof(::nvrtcResult));

#define NUVEX_SAME_CODE(name, value) static_assert(ours::name == static_cast<int>(::name), #name);
NUVEX_NVRTC_RESULT_CODES(NUVEX_SAME_CODE)

#define NUVEX_SAME_SIGNATURE(name, ret, params)                                                              \
  static_assert(std::is_same_v<nuvex::testing::nvidia_type_t<std::remove_cvref_t<decltype(ours::sys::name)>>, \
                               decltype(::name)>,                                                            \
                #name " differs from NVIDIA's declaration");
NUVEX_NVRTC_ENTRY_POINTS(NUVEX_SAME_SIGNATURE)
