/*
 * Supplies names and descriptions for cuBLAS statuses from the shared status lookup functions, and
 * instantiates the StatusError built on them.
 */
#include "nuvex/cublas/error.hpp"

#include "nuvex/cublas/status_names.hpp"
#include "status_error_definition.hpp"

namespace nuvex::cublas {

std::string_view CublasStatus::symbol(Code code) { return status_symbol(code); }

std::string CublasStatus::description(Code code) { return std::string(status_description(code)); }

}  // namespace nuvex::cublas

template struct nuvex::StatusError<nuvex::cublas::CublasStatus>;
