// The algorithm slot that entry_point runs: solve_challenge declines every
// instance and releases the GPU shares it is handed; help prints the help text.
#pragma once

#include <optional>

#include "invector_faster/hyperparameters.hpp"
#include "nuvex/driver/safe/core.hpp"
#include "errors/error.hpp"

namespace vector_search {
struct Challenge;
}

namespace invector_faster {

// The host's callable, passed through untouched: a data pointer and a pointer
// to its table of operations.
struct HostCallback {
  void* data;
  const void* ops;
};

// Takes over both shares and releases each exactly once on every path.
// `challenge`, `callback`, `hyperparameters` and `host_record` are borrowed.
rt::Result<void> solve_challenge(const vector_search::Challenge* challenge, HostCallback callback,
                                 const std::optional<Hyperparameters>& hyperparameters,
                                 nuvex::Share<nuvex::CudaModule> module,
                                 nuvex::Share<nuvex::CudaStream> stream, const void* host_record);

// Writes the help text to standard output; a failed write panics.
void help();

}  // namespace invector_faster
