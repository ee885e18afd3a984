// The pool of worker threads that runs the blocks of a kernel's grid.
#pragma once

#include <cstdint>
#include <functional>

namespace subdrv {

// Calls body(0) .. body(count - 1), spread over the pool and the calling
// thread, and returns when all have returned. Safe to call from several
// threads at once: the caller always takes part, so a busy pool only slows a
// launch down.
void run_blocks(uint64_t count, const std::function<void(uint64_t)>& body);

}  // namespace subdrv
