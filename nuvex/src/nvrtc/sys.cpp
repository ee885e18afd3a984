// NVRTC's entry table, once-cell and access functions, generated from
// nvrtc_entry_points.def.
#include "nuvex/nvrtc/sys.hpp"

#include "bound_library_definition.hpp"

namespace nuvex::nvrtc::sys {

NUVEX_BOUND_LIBRARY_DEFINE(NUVEX_NVRTC_ENTRY_POINTS, "NVRTC", "nvrtc")

}  // namespace nuvex::nvrtc::sys
