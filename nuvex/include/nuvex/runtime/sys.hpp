// The bound CUDA runtime API (base name "cudart"): `Lib`, `culib()`,
// `entry_names` and one access function per entry of runtime_entry_points.def
// with the runtime's own name and signature (nuvex::runtime::sys::cudaFree(p)).
// Access functions return the runtime's status unchanged; result.hpp turns it
// into a RuntimeApiResult.
#pragma once

#include <cstddef>

#include "nuvex/bound_library.hpp"
#include "nuvex/runtime/runtime_entry_points.def"
#include "nuvex/runtime/types.hpp"

namespace nuvex::runtime::sys {

using std::size_t;

NUVEX_BOUND_LIBRARY_DECLARE(NUVEX_RUNTIME_API_ENTRY_POINTS, 303)

}  // namespace nuvex::runtime::sys
