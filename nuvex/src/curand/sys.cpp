// cuRAND's entry table, once-cell and access functions, generated from
// curand_entry_points.def.
#include "nuvex/curand/sys.hpp"

#include "bound_library_definition.hpp"

namespace nuvex::curand::sys {

NUVEX_BOUND_LIBRARY_DEFINE(NUVEX_CURAND_ENTRY_POINTS, "cuRAND", "curand")

}  // namespace nuvex::curand::sys
