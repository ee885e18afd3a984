#include "host_gpu.hpp"

namespace plugin_host {

std::optional<HostGpu> set_up_gpu(const GpuRequest& request, std::string& error) {
  auto context = nuvex::CudaContext::create(0);
  if (!context) {
    error = "creating the context failed: " + context.error().to_string();
    return std::nullopt;
  }
  HostGpu gpu{std::move(*context), {}, {}};
  // Comes before the stream and module are made, so the limit is already in place for them.
  if (request.device_memory_limit) gpu.context->enable_memory_tracking(*request.device_memory_limit);
  gpu.stream = request.fuel_check ? nuvex::fuel_check_stream(gpu.context)
                                  : nuvex::default_stream(gpu.context);
  auto module = nuvex::load_module(gpu.context, nuvex::Ptx::from_file(request.module_path));
  if (!module) {
    error = "loading the module " + request.module_path + " failed: " + module.error().to_string();
    return std::nullopt;
  }
  gpu.module = std::move(*module);
  return gpu;
}

// into_raw gives up the clone without releasing it, so its count passes to the receiver. Call this
// once per plug-in call: a block nobody takes over keeps the stream alive.
PluginCudaStreamBlock* hand_over(const nuvex::Share<nuvex::CudaStream>& stream) {
  return reinterpret_cast<PluginCudaStreamBlock*>(stream.clone().into_raw());
}

PluginCudaModuleBlock* hand_over(const nuvex::Share<nuvex::CudaModule>& module) {
  return reinterpret_cast<PluginCudaModuleBlock*>(module.clone().into_raw());
}

HostGpu driverless_gpu() {
  return HostGpu{{},
                 nuvex::Share<nuvex::CudaStream>::make_in_place(nuvex::Share<nuvex::CudaContext>{}, nullptr, false),
                 nuvex::Share<nuvex::CudaModule>::make_in_place(nuvex::Share<nuvex::CudaContext>{}, nullptr)};
}

}  // namespace plugin_host
