// Memory faults of kernel code become results instead of ending the process:
// a SIGSEGV or SIGBUS raised while a thread runs kernel code under
// catch_faults returns there; any other one goes to the handler that was
// installed before ours (or ends the process as it would have).
#pragma once

#include <cstdint>
#include <functional>

namespace subdrv {

struct MemoryFault {
  int signal = 0;
  uintptr_t address = 0;  // the address the access faulted at
};

// Runs `body`; true when it returned, false when it faulted (then `fault`
// says where and the rest of `body` did not run). `body` must hold no locks
// and own nothing that needs a destructor across the faulting access.
bool catch_faults(const std::function<void()>& body, MemoryFault& fault);

}  // namespace subdrv
