#include <utility>

#include "invector_faster/slot.hpp"

namespace invector_faster {

rt::Result<void> solve_challenge(const vector_search::Challenge* /*challenge*/,
                                 HostCallback /*callback*/,
                                 const std::optional<Hyperparameters>& /*hyperparameters*/,
                                 nuvex::Share<nuvex::CudaModule> module,
                                 nuvex::Share<nuvex::CudaStream> stream,
                                 const void* /*host_record*/) {
  // Locals, not the parameters, own the shares: their destruction order is
  // fixed (stream, then module), also when making the error unwinds.
  nuvex::Share<nuvex::CudaModule> owned_module = std::move(module);
  nuvex::Share<nuvex::CudaStream> owned_stream = std::move(stream);
  rt::Error error("This algorithm is no longer compatible.");
  owned_stream.reset();
  owned_module.reset();
  return std::unexpected(std::move(error));
}

}  // namespace invector_faster
