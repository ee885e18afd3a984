// The runtime API's entry table, once-cell and access functions, generated
// from runtime_entry_points.def.
#include "nuvex/runtime/sys.hpp"

#include "bound_library_definition.hpp"

namespace nuvex::runtime::sys {

NUVEX_BOUND_LIBRARY_DEFINE(NUVEX_RUNTIME_API_ENTRY_POINTS, "CUDA runtime API", "cudart")

}  // namespace nuvex::runtime::sys
