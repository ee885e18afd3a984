// Faults of kernel code become results instead of ending the process: a
// memory fault (SIGSEGV, SIGBUS), a trap (SIGILL, SIGTRAP), an arithmetic
// trap such as an integer division by zero (SIGFPE) or a failed device-side
// assert raised while a thread runs kernel code under catch_faults returns
// there; any such signal elsewhere, or sent by a process, goes to the handler
// that was installed before ours (or is ignored, or ends the process, as it
// would have been without us), and ours stays for the next kernel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace subdrv {

struct KernelFault {
  // Misaligned, the two out-of-range kinds and a deadlocked barrier are found
  // by a PTX kernel's own checks (end_kernel), not by a signal.
  enum class Kind { Memory, Trap, Arithmetic, Assert, Misaligned, SharedOutOfRange, LocalOutOfRange, BarrierDeadlock };
  Kind kind = Kind::Memory;
  int signal = 0;         // 0 for an assert and a kernel's own checks
  int signal_code = 0;    // the signal's si_code
  uintptr_t address = 0;  // for a memory fault: the address the access faulted at
  uintptr_t pc = 0;       // for a signal: the address of the instruction that raised it
  uint32_t line = 0;      // the PTX line of the access (for a signal, from pc later), 0 when unknown
  std::string assertion;  // for an assert: what failed, and where
};

// Runs `body`; true when it returned, false when it faulted (then `fault`
// says how and the rest of `body` did not run). `body` must hold no locks
// and own nothing that needs a destructor across the faulting point.
bool catch_faults(const std::function<void()>& body, KernelFault& fault);

// What kernel images call for a failed assert() (kernel_image.h): ends the
// kernel that runs on this thread. Outside kernel code it reports the
// assertion and aborts, as the C library would.
// What a PTX kernel calls on a fault that its own code finds: ends the
// kernel that runs on this thread, as a signal fault does. Outside kernel
// code it reports the fault and aborts.
[[noreturn]] void end_kernel(KernelFault::Kind kind, uintptr_t address, uint32_t line);

[[noreturn]] void fail_kernel_assert(const char* expression, const char* file, unsigned int line,
                                     const char* function);

}  // namespace subdrv
