// The pool of worker threads that runs the blocks of a kernel's grid.
#pragma once

#include <cstdint>
#include <functional>

namespace subdrv {

// Calls run_range(first, end) over ranges that cover 0 .. count - 1 once,
// spread over the pool and the calling thread, and returns when all have
// returned. Safe to call from several threads at once: the caller always
// takes part, so a busy pool only slows a launch down.
using BlockRange = std::function<void(uint64_t first, uint64_t end)>;
void run_blocks(uint64_t count, const BlockRange& run_range);

}  // namespace subdrv
