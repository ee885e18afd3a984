// The GPU layer's owning objects in one include: contexts, streams, events
// (context.hpp), device buffers (slice.hpp), modules and functions
// (module.hpp), captured graphs and the profiler (graph.hpp). Launching is in
// launch.hpp, imported memory in external_memory.hpp.
#pragma once

#include "nuvex/driver/safe/context.hpp"
#include "nuvex/driver/safe/graph.hpp"
#include "nuvex/driver/safe/module.hpp"
#include "nuvex/driver/safe/slice.hpp"
