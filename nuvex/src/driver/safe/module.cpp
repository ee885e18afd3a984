#include "nuvex/driver/safe/module.hpp"

#include <string>

#include "driver/safe/driver_call.hpp"
#include "nuvex/driver/safe/launch.hpp"
#include "runtime/panic.hpp"

namespace nuvex {
namespace {

using safe_detail::checked;
using safe_detail::driver_error;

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

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = byte & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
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

}  // namespace

CudaModule::CudaModule(Share<CudaContext> context_, CUmodule handle)
    : context(std::move(context_)), module_handle(handle) {}

CudaModule::~CudaModule() {
  if (!context) return;
  context->bind_for_release();
  if (CUresult code = sys::cuModuleUnload(module_handle); code != CUDA_SUCCESS) {
    context->park_error(driver_error(code));
  }
  module_handle = nullptr;
  context.reset();
}

DriverResult<Share<CudaModule>> load_module(const Share<CudaContext>& context, Ptx ptx) {
  if (auto bound = context->bind_to_thread(); !bound) return std::unexpected(bound.error());
  CUmodule handle = nullptr;
  CUresult code = CUDA_SUCCESS;
  if (const auto* file = std::get_if<Ptx::File>(&ptx.form())) {
    const std::string& path = file->path.native();
    if (!is_valid_utf8(path)) rt::panic("module path is not valid UTF-8: " + path);
    std::string c_path = to_c_string(path);
    code = sys::cuModuleLoad(&handle, c_path.c_str());
  } else if (const auto* source = std::get_if<Ptx::Source>(&ptx.form())) {
    std::string c_text = to_c_string(source->text);
    code = sys::cuModuleLoadData(&handle, c_text.c_str());
  } else {
    code = sys::cuModuleLoadData(&handle, std::get<Ptx::Image>(ptx.form()).bytes.data());
  }
  if (code != CUDA_SUCCESS) return std::unexpected(driver_error(code));
  return Share<CudaModule>::make_in_place(context.clone(), handle);
}

DriverResult<CudaFunction> load_function(const Share<CudaModule>& module, std::string_view name) {
  std::string c_name = to_c_string(name);
  CUfunction handle = nullptr;
  if (CUresult code = sys::cuModuleGetFunction(&handle, module->module_handle, c_name.c_str());
      code != CUDA_SUCCESS) {
    return std::unexpected(driver_error(code));
  }
  return CudaFunction{module.clone(), handle};
}

DriverResult<size_t> CudaFunction::occupancy_available_dynamic_smem_per_block(
    uint32_t num_blocks, uint32_t block_size) const {
  size_t bytes = 0;
  return checked(
      sys::cuOccupancyAvailableDynamicSMemPerBlock(
          &bytes, function_handle, static_cast<int>(num_blocks), static_cast<int>(block_size)),
      bytes);
}

DriverResult<uint32_t> CudaFunction::occupancy_max_active_blocks_per_multiprocessor(
    uint32_t block_size, size_t dynamic_smem_size, std::optional<CUoccupancy_flags> flags) const {
  int blocks = 0;
  return checked(sys::cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
                     &blocks, function_handle, static_cast<int>(block_size), dynamic_smem_size,
                     flags.value_or(CU_OCCUPANCY_DEFAULT)),
                 static_cast<uint32_t>(blocks));
}

DriverResult<std::pair<uint32_t, uint32_t>> CudaFunction::occupancy_max_potential_block_size(
    CUoccupancyB2DSize block_size_to_dynamic_smem, size_t dynamic_smem_size,
    uint32_t block_size_limit, std::optional<CUoccupancy_flags> flags) const {
  int min_grid_size = 0;
  int block_size = 0;
  CUresult code = sys::cuOccupancyMaxPotentialBlockSizeWithFlags(
      &min_grid_size, &block_size, function_handle, block_size_to_dynamic_smem, dynamic_smem_size,
      static_cast<int>(block_size_limit), flags.value_or(CU_OCCUPANCY_DEFAULT));
  return checked(
      code, std::pair{static_cast<uint32_t>(min_grid_size), static_cast<uint32_t>(block_size)});
}

DriverResult<uint32_t> CudaFunction::occupancy_max_active_clusters(const LaunchConfig& config,
                                                                   const CudaStream& stream) const {
  CUlaunchConfig driver = driver_launch_config(config, stream);
  int clusters = 0;
  return checked(sys::cuOccupancyMaxActiveClusters(&clusters, function_handle, &driver),
                 static_cast<uint32_t>(clusters));
}

DriverResult<uint32_t> CudaFunction::occupancy_max_potential_cluster_size(
    const LaunchConfig& config, const CudaStream& stream) const {
  CUlaunchConfig driver = driver_launch_config(config, stream);
  int size = 0;
  return checked(sys::cuOccupancyMaxPotentialClusterSize(&size, function_handle, &driver),
                 static_cast<uint32_t>(size));
}

DriverResult<void> CudaFunction::set_attribute(CUfunction_attribute attribute,
                                               int32_t value) const {
  return checked(sys::cuFuncSetAttribute(function_handle, attribute, value));
}

DriverResult<void> CudaFunction::set_function_cache_config(CUfunc_cache config) const {
  return checked(sys::cuFuncSetCacheConfig(function_handle, config));
}

}  // namespace nuvex
