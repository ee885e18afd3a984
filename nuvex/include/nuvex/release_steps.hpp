// run_release_steps: how an owning object runs its release steps. They may
// panic (the driver search on a first call, a poisoned lock). While another
// panic is already unwinding, a panic of the steps is dropped, its report
// already on standard error: a second exception in flight would end the
// host's process, and the first reaches the plug-in's guard either way.
#pragma once

#include <exception>

namespace nuvex {

template <class Steps>
void run_release_steps(Steps&& steps) noexcept(false) {
  if (std::uncaught_exceptions() == 0) {
    steps();
    return;
  }
  try {
    steps();
  } catch (const std::exception&) {
  }
}

}  // namespace nuvex
