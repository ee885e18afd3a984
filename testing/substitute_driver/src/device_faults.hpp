// What a fault of device work does, as on a GPU: the context fails every
// later call with the fault's error (CUDA_ERROR_ILLEGAL_ADDRESS for memory,
// CUDA_ERROR_ASSERT, CUDA_ERROR_LAUNCH_FAILED for traps,
// CUDA_ERROR_MISALIGNED_ADDRESS for a PTX kernel's misaligned access) until it is
// destroyed. Here the call log and standard error also say what happened.
#pragma once

#include <cstdint>
#include <string>

#include "kernel_faults.hpp"
#include "state.hpp"

namespace subdrv {

// Names the allocation an address lies in or next to (driver lock).
std::string describe_address(uintptr_t address);

// Makes `context` sticky with CUDA_ERROR_ILLEGAL_ADDRESS and records `what`
// against the logged call `log_index` that queued the work.
void report_device_fault(Context* context, int64_t log_index, const std::string& what);

// The same for a fault of kernel `kernel`, with the error that the fault's
// kind makes sticky. Takes the driver lock itself; call without it.
void report_kernel_fault(Context* context, int64_t log_index, const char* kernel, const KernelFault& fault);

}  // namespace subdrv
