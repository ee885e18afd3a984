// cuBLASLt's entry table, once-cell and access functions, generated from
// cublaslt_entry_points.def.
#include "nuvex/cublaslt/sys.hpp"

#include "bound_library_definition.hpp"

namespace nuvex::cublaslt::sys {

NUVEX_BOUND_LIBRARY_DEFINE(NUVEX_CUBLASLT_ENTRY_POINTS, "cuBLASLt", "cublasLt")

}  // namespace nuvex::cublaslt::sys
