// An algorithm slot that does nothing but release its shares and decline:
// unmetered, so everything the program measures is entry_point's own work.
#include "invector_faster/slot.hpp"

namespace invector_faster {

rt::Result<void> solve_challenge(const vector_search::Challenge*, HostCallback,
                                 const std::optional<Hyperparameters>&,
                                 nuvex::Share<nuvex::CudaModule> module,
                                 nuvex::Share<nuvex::CudaStream> stream, const void*) {
  [[maybe_unused]] nuvex::Share<nuvex::CudaStream> released_first = std::move(stream);
  [[maybe_unused]] nuvex::Share<nuvex::CudaModule> released_second = std::move(module);
  return std::unexpected(rt::Error("idle"));
}

void help() {}

}  // namespace invector_faster
