/*
 * Loads device code as a module, looks up functions in it and answers queries about them.
 * load_module picks the driver call by the form of the Ptx and returns a shared CudaModule;
 * load_function returns a CudaFunction holding a share of that module, so the module is not
 * unloaded while the function exists. The function's own methods go straight to the driver and do
 * not bind the context themselves.
 */
#include "nuvex/driver/safe/module.hpp"

#include <string>
#include <utility>

#include "driver/utf8.hpp"
#include "nuvex/driver/result.hpp"
#include "nuvex/try.hpp"
#include "errors/panic.hpp"

namespace nuvex {
namespace {

// The driver takes names and paths as C strings; an embedded NUL would cut
// them short, which is a caller's mistake.
std::string to_c_string(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    std::string bytes;
    // Spells out the bytes as decimal numbers: an "a", a NUL and a "b" give NulError(1, [97, 0,
    // 98]). The cast keeps bytes above 127 from showing as negative.
    for (size_t i = 0; i < text.size(); ++i) {
      if (i != 0) bytes += ", ";
      bytes += std::to_string(static_cast<unsigned char>(text[i]));
    }
    rt::panic_unwrap_failed("NulError(" + std::to_string(nul) + ", [" + bytes + "])");
  }
  return std::string(text);
}

// The driver's counts are never negative; the layer hands them on unsigned.
DriverResult<uint32_t> as_unsigned(DriverResult<int32_t> count) {
  return static_cast<uint32_t>(NUVEX_TRY(std::move(count)));
}

}  // namespace

CudaModule::CudaModule(Share<CudaContext> context_, CUmodule handle)
    : context(std::move(context_)), module_handle(handle) {}

// Destructors are noexcept by default; noexcept(false) lets an exception from these steps leave
// this one instead of ending the process. With an empty context there is nothing to unload.
CudaModule::~CudaModule() noexcept(false) {
  if (!context) return;
  context->bind_for_release();
  context->park_failure(result::module::unload(std::exchange(module_handle, nullptr)));
  // Dropped last, since both the unload and the parking of its failure need the context.
  context.reset();
}

DriverResult<Share<CudaModule>> load_module(const Share<CudaContext>& context, Ptx ptx) {
  NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
  DriverResult<CUmodule> handle;
  if (const auto* file = std::get_if<Ptx::File>(&ptx.form())) {
    const std::string& path = file->path.native();
    // A malformed path panics rather than coming back as a DriverError, and so does one with an
    // embedded NUL in the conversion below.
    if (!utf8::is_valid(path)) rt::panic("module path is not valid UTF-8: " + path);
    handle = result::module::load(to_c_string(path));
  } else if (const auto* source = std::get_if<Ptx::Source>(&ptx.form())) {
    // The driver call gets a pointer and no length, so the terminator that std::string adds marks
    // the end. The named local keeps the text alive during the call.
    const std::string c_text = to_c_string(source->text);
    handle = result::module::load_data(c_text.c_str());
  } else {
    // No length is passed here either, so the image must itself tell the driver where it ends.
    handle = result::module::load_data(std::get<Ptx::Image>(ptx.form()).bytes.data());
  }
  const CUmodule loaded = NUVEX_TRY(std::move(handle));
  // The module takes its own share of the context, which its destructor needs for the unload.
  return Share<CudaModule>::make_in_place(context.clone(), loaded);
}

DriverResult<CudaFunction> load_function(const Share<CudaModule>& module, std::string_view name) {
  const CUfunction handle =
      NUVEX_TRY(result::module::get_function(module->module_handle, to_c_string(name)));
  return CudaFunction{module.clone(), handle};
}

DriverResult<size_t> CudaFunction::occupancy_available_dynamic_smem_per_block(
    uint32_t num_blocks, uint32_t block_size) const {
  // The driver counts in signed 32-bit integers: num_blocks and block_size must not exceed
  // 2147483647, as larger values turn negative in these casts.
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
  const auto [min_grid_size, block_size] =
      NUVEX_TRY(result::occupancy::max_potential_block_size_with_flags(
          function_handle, block_size_to_dynamic_smem, dynamic_smem_size,
          static_cast<int32_t>(block_size_limit), flags.value_or(CU_OCCUPANCY_DEFAULT)));
  return std::pair{static_cast<uint32_t>(min_grid_size), static_cast<uint32_t>(block_size)};
}

DriverResult<uint32_t> CudaFunction::occupancy_max_active_clusters(const LaunchConfig& config,
                                                                   const CudaStream& stream) const {
  return as_unsigned(
      result::occupancy::max_active_clusters(function_handle, config, stream.stream_handle));
}

DriverResult<uint32_t> CudaFunction::occupancy_max_potential_cluster_size(
    const LaunchConfig& config, const CudaStream& stream) const {
  return as_unsigned(
      result::occupancy::max_potential_cluster_size(function_handle, config, stream.stream_handle));
}

DriverResult<void> CudaFunction::set_attribute(CUfunction_attribute attribute,
                                               int32_t value) const {
  return result::function::set_function_attribute(function_handle, attribute, value);
}

DriverResult<void> CudaFunction::set_function_cache_config(CUfunc_cache config) const {
  return result::function::set_function_cache_config(function_handle, config);
}

}  // namespace nuvex
