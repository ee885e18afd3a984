/*
 * Stands in for the algorithm behind entry_point: each call copies what it was given into the
 * shared spy_slot::record, then declines with an error or panics, as panic_in_solve was set
 * beforehand.
 */
#include "spy_slot.hpp"

#include <utility>

#include "errors/panic.hpp"
#include "json_oracle.hpp"

namespace invector_faster {

rt::Result<void> solve_challenge(const vector_search::Challenge* challenge, HostCallback callback,
                                 const std::optional<Hyperparameters>& hyperparameters,
                                 nuvex::Share<nuvex::CudaModule> module,
                                 nuvex::Share<nuvex::CudaStream> stream, const void* host_record) {
  // Declared before the stream because locals are destroyed in reverse: the stream's share goes
  // first, then the module's.
  nuvex::Share<nuvex::CudaModule> owned_module = std::move(module);
  nuvex::Share<nuvex::CudaStream> owned_stream = std::move(stream);
  spy_slot::Record& record = spy_slot::record;
  ++record.calls;
  record.hyperparameters =
      hyperparameters ? json_oracle::to_nlohmann(*hyperparameters).dump() : std::string("absent");
  record.challenge = challenge;
  record.callback = callback;
  record.host_record = host_record;
  // Comes after the recording, so a panicking call is counted too.
  if (spy_slot::panic_in_solve) rt::panic("spy: asked to panic");
  return std::unexpected(rt::Error(spy_slot::kDeclined));
}

void help() {}

}  // namespace invector_faster
