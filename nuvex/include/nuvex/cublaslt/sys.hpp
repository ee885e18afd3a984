// The bound cuBLASLt library (base name "cublasLt"): `Lib`, `culib()`,
// `entry_names` and one access function per entry of
// cublaslt_entry_points.def with cuBLASLt's own name and signature
// (nuvex::cublaslt::sys::cublasLtMatmul). Access functions return the
// library's status unchanged; result.hpp turns it into a CublasLtResult.
// cuBLASLt calls are never charged.
#pragma once

#include <cstddef>

#include "nuvex/bound_library.hpp"
#include "nuvex/cublaslt/cublaslt_entry_points.def"
#include "nuvex/cublaslt/types.hpp"

namespace nuvex::cublaslt::sys {

NUVEX_BOUND_LIBRARY_DECLARE(NUVEX_CUBLASLT_ENTRY_POINTS, 44)

}  // namespace nuvex::cublaslt::sys
