#include "nuvex/driver/safe/module.hpp"

#include <string>
#include <utility>

#include "driver/safe/return_on_error.hpp"
#include "driver/utf8.hpp"
#include "nuvex/driver/result.hpp"
#include "nuvex/driver/safe/launch.hpp"
#include "runtime/panic.hpp"

namespace nuvex {
namespace {

// The driver takes names and paths as C strings; an embedded NUL would cut
// them short, which is a caller's mistake.
std::string to_c_string(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i != 0) bytes += ", ";
      bytes += std::to_string(static_cast<unsigned char>(text[i]));
    }
    rt::panic_unwrap_failed("NulError(" + std::to_string(nul) + ", [" + bytes + "])");
  }
  return std::string(text);
}

CUlaunchConfig driver_launch_config(const LaunchConfig& config, const CudaStream& stream) {
  CUlaunchConfig driver{};
  driver.gridDimX = config.grid[0];
  driver.gridDimY = config.grid[1];
  driver.gridDimZ = config.grid[2];
  driver.blockDimX = config.block[0];
  driver.blockDimY = config.block[1];
  driver.blockDimZ = config.block[2];
  driver.sharedMemBytes = config.shared_mem_bytes;
  driver.hStream = stream.stream_handle;
  driver.attrs = nullptr;
  driver.numAttrs = 0;
  return driver;
}

// The driver's counts are never negative; the layer hands them on unsigned.
DriverResult<uint32_t> as_unsigned(const DriverResult<int32_t>& count) {
  if (!count) return std::unexpected(count.error());
  return static_cast<uint32_t>(*count);
}

}  // namespace

CudaModule::CudaModule(Share<CudaContext> context_, CUmodule handle)
    : context(std::move(context_)), module_handle(handle) {}

CudaModule::~CudaModule() noexcept(false) {
  if (!context) return;
  context->bind_for_release();
  context->park_failure(result::module::unload(std::exchange(module_handle, nullptr)));
  context.reset();
}

DriverResult<Share<CudaModule>> load_module(const Share<CudaContext>& context, Ptx ptx) {
  NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
  DriverResult<CUmodule> handle;
  if (const auto* file = std::get_if<Ptx::File>(&ptx.form())) {
    const std::string& path = file->path.native();
    if (!utf8::is_valid(path)) rt::panic("module path is not valid UTF-8: " + path);
    handle = result::module::load(to_c_string(path));
  } else if (const auto* source = std::get_if<Ptx::Source>(&ptx.form())) {
    const std::string c_text = to_c_string(source->text);
    handle = result::module::load_data(c_text.c_str());
  } else {
    handle = result::module::load_data(std::get<Ptx::Image>(ptx.form()).bytes.data());
  }
  if (!handle) return std::unexpected(handle.error());
  return Share<CudaModule>::make_in_place(context.clone(), *handle);
}

DriverResult<CudaFunction> load_function(const Share<CudaModule>& module, std::string_view name) {
  auto handle = result::module::get_function(module->module_handle, to_c_string(name));
  if (!handle) return std::unexpected(handle.error());
  return CudaFunction{module.clone(), *handle};
}

DriverResult<size_t> CudaFunction::occupancy_available_dynamic_smem_per_block(
    uint32_t num_blocks, uint32_t block_size) const {
  return result::occupancy::available_dynamic_shared_mem_per_block(
      function_handle, static_cast<int32_t>(num_blocks), static_cast<int32_t>(block_size));
}

DriverResult<uint32_t> CudaFunction::occupancy_max_active_blocks_per_multiprocessor(
    uint32_t block_size, size_t dynamic_smem_size, std::optional<CUoccupancy_flags> flags) const {
  return as_unsigned(result::occupancy::max_active_block_per_multiprocessor_with_flags(
      function_handle, static_cast<int32_t>(block_size), dynamic_smem_size,
      flags.value_or(CU_OCCUPANCY_DEFAULT)));
}

DriverResult<std::pair<uint32_t, uint32_t>> CudaFunction::occupancy_max_potential_block_size(
    CUoccupancyB2DSize block_size_to_dynamic_smem, size_t dynamic_smem_size,
    uint32_t block_size_limit, std::optional<CUoccupancy_flags> flags) const {
  auto sizes = result::occupancy::max_potential_block_size_with_flags(
      function_handle, block_size_to_dynamic_smem, dynamic_smem_size,
      static_cast<int32_t>(block_size_limit), flags.value_or(CU_OCCUPANCY_DEFAULT));
  if (!sizes) return std::unexpected(sizes.error());
  return std::pair{static_cast<uint32_t>(sizes->first), static_cast<uint32_t>(sizes->second)};
}

DriverResult<uint32_t> CudaFunction::occupancy_max_active_clusters(const LaunchConfig& config,
                                                                   const CudaStream& stream) const {
  return as_unsigned(
      result::occupancy::max_active_clusters(function_handle, driver_launch_config(config, stream)));
}

DriverResult<uint32_t> CudaFunction::occupancy_max_potential_cluster_size(
    const LaunchConfig& config, const CudaStream& stream) const {
  return as_unsigned(result::occupancy::max_potential_cluster_size(
      function_handle, driver_launch_config(config, stream)));
}

DriverResult<void> CudaFunction::set_attribute(CUfunction_attribute attribute,
                                               int32_t value) const {
  return result::function::set_function_attribute(function_handle, attribute, value);
}

DriverResult<void> CudaFunction::set_function_cache_config(CUfunc_cache config) const {
  return result::function::set_function_cache_config(function_handle, config);
}

}  // namespace nuvex
