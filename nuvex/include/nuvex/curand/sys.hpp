// The bound cuRAND library (base name "curand"): `Lib`, `culib()`,
// `entry_names` and one access function per entry of curand_entry_points.def
// with cuRAND's own name and signature. Access functions return cuRAND's
// status unchanged; result.hpp turns it into a CurandResult.
#pragma once

#include <cstddef>

#include "nuvex/bound_library.hpp"
#include "nuvex/curand/curand_entry_points.def"
#include "nuvex/curand/types.hpp"

namespace nuvex::curand::sys {

using std::size_t;

NUVEX_BOUND_LIBRARY_DECLARE(NUVEX_CURAND_ENTRY_POINTS, 27)

}  // namespace nuvex::curand::sys
