// What translated code reads and writes about the thread it runs as: the
// special registers, the block's .shared window and the thread's .local
// arena. Every translated function takes a pointer to one; lowering reads
// the fields at their offsetof, so this struct is their one definition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ptx {

struct BlockRun;

struct ThreadContext {
  uint32_t tid[3];
  uint32_t ntid[3];
  uint32_t ctaid[3];
  uint32_t nctaid[3];
  uint32_t laneid;
  uint32_t warpid;
  uint32_t linear_tid;
  uint32_t exited;                 // set by `exit` in a .func; callers return at once
  uint8_t* shared_base;            // the block's .shared window
  uint64_t shared_bytes;           // static + dynamic
  uint64_t dynamic_shared_offset;  // where .extern .shared arrays start
  uint64_t dynamic_shared_bytes;
  uint8_t* local_base;             // the thread's .local arena
  uint64_t local_bytes;
  uint64_t local_top;              // the next free byte: call frames stack up from 0
  uint64_t clock;                  // %clock64: counts its reads, monotonic per thread
  BlockRun* block;                 // for barriers
};

// The functions translated code calls, by these names.
extern "C" {
// Reports a fault the code found (FaultKind) and does not return.
[[noreturn]] void ptx_runtime_fault(ThreadContext* context, uint32_t kind, uint32_t line, uint64_t address);
// bar.sync / barrier.sync / bar.red: waits until `expected` threads (0: all
// non-exited threads of the block) have arrived at barrier `id`. Returns, for
// bar.red, the reduction of `value` over the arrivals (popc, and, or by `op`:
// 0 none, 1 popc, 2 and, 3 or).
uint32_t ptx_runtime_barrier(ThreadContext* context, uint32_t id, uint32_t expected, uint32_t op, uint32_t value,
                             uint32_t line, uint32_t wait);
uint64_t ptx_runtime_globaltimer();
}

}  // namespace ptx
