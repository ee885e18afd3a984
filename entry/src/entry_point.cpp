// The plug-in's two exported functions. entry_point runs the algorithm slot
// inside the panic guard; help forwards to the slot's help.
#include <cxxabi.h>

#include <optional>
#include <utility>

#include "hyperparameters.hpp"
#include "invector_faster/slot.hpp"
#include "plugin_error.hpp"
#include "vector_search_plugin.h"

namespace entry {

namespace {

// The host's blocks have the GPU layer's layout (checked by the layout test).
template <class T, class Block>
nuvex::Share<T> adopt_host_share(Block* block) {
  return nuvex::Share<T>::adopt(reinterpret_cast<nuvex::SharedBlock<T>*>(block));
}

rt::Result<void> run_algorithm(const VectorSearchChallenge* challenge,
                               invector_faster::HostCallback callback,
                               const PluginHyperparameters* hyperparameters,
                               PluginCudaModuleBlock* module, PluginCudaStreamBlock* stream,
                               const void* host_record) {
  // Declared stream first: unwinding after a parse failure releases the text
  // buffer (inside the parse), then the module share, then the stream share.
  nuvex::Share<nuvex::CudaStream> owned_stream = adopt_host_share<nuvex::CudaStream>(stream);
  nuvex::Share<nuvex::CudaModule> owned_module = adopt_host_share<nuvex::CudaModule>(module);
  // Released when this returns, before the result is handed on.
  const std::optional<Hyperparameters> parsed = take_hyperparameters(hyperparameters);
  return invector_faster::solve_challenge(
      reinterpret_cast<const vector_search::Challenge*>(challenge), callback, parsed,
      std::move(owned_module), std::move(owned_stream), host_record);
}

}  // namespace

}  // namespace entry

extern "C" PluginError* entry_point(const VectorSearchChallenge* challenge, void* callback_data,
                                    const void* callback_ops,
                                    PluginHyperparameters* hyperparameters,
                                    PluginCudaModuleBlock* module, PluginCudaStreamBlock* stream,
                                    const void* host_record) {
  try {
    rt::Result<void> result = entry::run_algorithm(challenge, {callback_data, callback_ops},
                                                   hyperparameters, module, stream, host_record);
    if (result) return nullptr;
    return entry::make_plugin_error(std::move(result.error()));
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must finish unwinding
  } catch (...) {
    // The panic's report is already on standard error; its payload is
    // dropped unread when this handler ends. An exhausted heap (the host
    // installed no handler for it) comes here too, and nothing may leave
    // towards the host.
    return entry::make_guard_error();
  }
}

extern "C" void help() noexcept { invector_faster::help(); }
