// Runs one block of a translated kernel on the calling thread: as a loop
// over its threads when the kernel has no barriers, else with one fiber per
// thread, switched at barriers, so that every thread reaches a barrier
// before any goes on. Gives the block its .shared memory and each thread
// its .local arena.
#pragma once

#include <cstdint>

#include "kernel_image.h"
#include "ptx_translator/translator.hpp"
#include "thread_context.hpp"

namespace ptx {

using ThreadFunction = void (*)(ThreadContext* context, void** params);

struct KernelRuntime {
  ThreadFunction thread = nullptr;
  uint64_t static_shared_bytes = 0;
  uint64_t local_bytes = 0;
  bool uses_barriers = false;
  FaultHandler fault_handler = nullptr;
};

void run_block(const KernelRuntime& kernel, void** params, const SubstituteLaunchShape* shape,
               SubstituteDim3 block_index);

// A distinct run_block entry point (the kernel image's calling convention)
// for each kernel; released when the module goes. Throws when all are taken.
SubstituteRunBlock bind_run_block(const KernelRuntime* kernel);
void unbind_run_block(SubstituteRunBlock entry);

}  // namespace ptx
