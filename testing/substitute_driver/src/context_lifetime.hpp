// How contexts come and go: a primary context is made by the first retain and
// destroyed, with everything made in it, by the release of its last retain or
// by a reset of the device.
#pragma once

#include <mutex>

#include "state.hpp"

namespace subdrv {

// A new primary context of `ordinal` (driver lock).
Context* make_primary_context(int ordinal);

// Destroys `context` and what it owns: streams (their queued work still runs
// first), events, graphs, modules, external memories and every allocation
// made in it. `lock` holds the driver lock; it is released while the streams
// drain and held again on return. What was still live is added to the
// reclaimed counts.
void destroy_context(std::unique_lock<std::mutex>& lock, Context* context);

}  // namespace subdrv
