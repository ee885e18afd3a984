// What a fault of device work does, as on a GPU: the context fails every
// later call with CUDA_ERROR_ILLEGAL_ADDRESS until it is destroyed. Here the
// call log and standard error also say what was touched.
#pragma once

#include <cstdint>
#include <string>

#include "state.hpp"

namespace subdrv {

// Names the allocation an address lies in or next to (driver lock).
std::string describe_address(uintptr_t address);

// Makes `context` sticky with CUDA_ERROR_ILLEGAL_ADDRESS and records `what`
// against the logged call `log_index` that queued the work.
void report_device_fault(Context* context, int64_t log_index, const std::string& what);

}  // namespace subdrv
