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
  enum class Kind { Memory, Trap, Arithmetic, Assert };
  Kind kind = Kind::Memory;
  int signal = 0;         // 0 for an assert
  int signal_code = 0;    // the signal's si_code
  uintptr_t address = 0;  // for a memory fault: the address the access faulted at
  std::string assertion;  // for an assert: what failed, and where
};

// Runs `body`; true when it returned, false when it faulted (then `fault`
// says how and the rest of `body` did not run). `body` must hold no locks
// and own nothing that needs a destructor across the faulting point.
bool catch_faults(const std::function<void()>& body, KernelFault& fault);

// What kernel images call for a failed assert() (kernel_image.h): ends the
// kernel that runs on this thread. Outside kernel code it reports the
// assertion and aborts, as the C library would.
[[noreturn]] void fail_kernel_assert(const char* expression, const char* file, unsigned int line,
                                     const char* function);

}  // namespace subdrv
