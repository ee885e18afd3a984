// The GPU objects the host hands to the plug-in: a context on device 0, a
// stream and a loaded module, made with the host's own (unmetered) GPU layer.
// The host keeps a share of each and releases it when done; the plug-in gets
// one more and releases that before entry_point returns.
#pragma once

#include <optional>
#include <string>

#include "nuvex/driver/safe/core.hpp"
#include "vector_search_plugin.h"

namespace plugin_host {

struct HostGpu {
  nuvex::Share<nuvex::CudaContext> context;
  nuvex::Share<nuvex::CudaStream> stream;
  nuvex::Share<nuvex::CudaModule> module;
};

struct GpuRequest {
  std::string module_path;
  bool fuel_check = false;
  std::optional<uint64_t> device_memory_limit;
};

// A driver failure comes back as its text; a panic (no driver found) unwinds
// as rt::Panic after its report.
std::optional<HostGpu> set_up_gpu(const GpuRequest& request, std::string& error);

// One more share for the plug-in, as the raw block it takes over.
PluginCudaStreamBlock* hand_over(const nuvex::Share<nuvex::CudaStream>& stream);
PluginCudaModuleBlock* hand_over(const nuvex::Share<nuvex::CudaModule>& module);

// Without a driver: a stream and a module with null handles and no context,
// whose release steps do nothing. Shared and released like the real ones.
HostGpu driverless_gpu();

}  // namespace plugin_host
