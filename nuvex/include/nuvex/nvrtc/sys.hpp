// The bound NVRTC library (base name "nvrtc"): `Lib`, `culib()`,
// `entry_names` and one access function per entry of nvrtc_entry_points.def
// with NVRTC's own name and signature. Access functions return NVRTC's
// status unchanged; result.hpp turns it into an NvrtcResult.
#pragma once

#include <cstddef>

#include "nuvex/bound_library.hpp"
#include "nuvex/nvrtc/nvrtc_entry_points.def"
#include "nuvex/nvrtc/types.hpp"

namespace nuvex::nvrtc::sys {

using std::size_t;

NUVEX_BOUND_LIBRARY_DECLARE(NUVEX_NVRTC_ENTRY_POINTS, 21)

}  // namespace nuvex::nvrtc::sys
