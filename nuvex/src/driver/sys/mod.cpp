// The driver's entry table, once-cell and access functions, generated from
// driver_entry_points.def.
#include "nuvex/driver/sys.hpp"

#include "bound_library_definition.hpp"

namespace nuvex::sys {

NUVEX_BOUND_LIBRARY_DEFINE(NUVEX_DRIVER_ENTRY_POINTS, "Driver", "cuda", "nvcuda")

}  // namespace nuvex::sys
