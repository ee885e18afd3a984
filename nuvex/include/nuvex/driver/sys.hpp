// The bound CUDA driver (base names "cuda", then "nvcuda"): `Lib`, `culib()`,
// `entry_names` and one access function per entry of driver_entry_points.def
// with the driver's own name and signature (nuvex::sys::cuInit(0)). Access
// functions return the driver's code unchanged; result.hpp turns codes into
// DriverResult values.
#pragma once

#include <cstddef>

#include "nuvex/bound_library.hpp"
#include "nuvex/driver/driver_entry_points.def"
#include "nuvex/driver/types.hpp"

namespace nuvex::sys {

using std::size_t;

NUVEX_BOUND_LIBRARY_DECLARE(NUVEX_DRIVER_ENTRY_POINTS, 437)

}  // namespace nuvex::sys
