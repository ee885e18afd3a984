/*
 * Gives cuBLASLt errors their names and descriptions from the cuBLAS status functions, since both
 * libraries report cublasStatus_t, and instantiates their StatusError.
 */
#include "nuvex/cublaslt/error.hpp"

#include "nuvex/cublas/status_names.hpp"
#include "status_error_definition.hpp"

namespace nuvex::cublaslt {

std::string_view CublasLtStatus::symbol(Code code) { return cublas::status_symbol(code); }

std::string CublasLtStatus::description(Code code) { return std::string(cublas::status_description(code)); }

}  // namespace nuvex::cublaslt

template struct nuvex::StatusError<nuvex::cublaslt::CublasLtStatus>;
