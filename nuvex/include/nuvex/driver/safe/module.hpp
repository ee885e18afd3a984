// Kernel modules and the kernels in them. A CudaModule lives in a shared
// block (the host creates one too, so its layout is fixed) and is unloaded
// with its last share; a CudaFunction keeps its module loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nuvex/driver/launch_config.hpp"
#include "nuvex/driver/safe/context.hpp"

namespace nuvex {

// Where a module comes from: a file, PTX text, or a compiled image.
class Ptx {
 public:
  struct File {
    std::filesystem::path path;
  };
  struct Source {
    std::string text;
  };
  struct Image {
    std::vector<char> bytes;  // handed to the driver as they are
  };
  using Form = std::variant<File, Source, Image>;

  static Ptx from_file(std::filesystem::path path) { return Ptx(File{std::move(path)}); }
  static Ptx from_src(std::string text) { return Ptx(Source{std::move(text)}); }
  // `bytes` must end with a NUL byte when the image format needs one (PTX
  // text does); a compiled image is passed on unchanged.
  static Ptx from_image(std::vector<char> bytes) { return Ptx(Image{std::move(bytes)}); }

  const Form& form() const noexcept { return form_; }

 private:
  explicit Ptx(Form form) : form_(std::move(form)) {}
  Form form_;
};

struct CudaModule {
  Share<CudaContext> context;
  CUmodule module_handle;

  CudaModule(Share<CudaContext> context, CUmodule handle);
  CudaModule(const CudaModule&) = delete;
  CudaModule& operator=(const CudaModule&) = delete;
  // Release steps: bind for release, unload, release the context share.
  ~CudaModule() noexcept(false);
};

static_assert(std::is_standard_layout_v<CudaModule>);
static_assert(offsetof(CudaModule, context) == 0);
static_assert(offsetof(CudaModule, module_handle) == 8);
static_assert(sizeof(CudaModule) == 16);
static_assert(sizeof(SharedBlock<CudaModule>) == 32);

// A kernel of a loaded module. Owns nothing on the device.
struct CudaFunction {
  Share<CudaModule> module;
  CUfunction function_handle;

  // None of these binds the context or looks at its parked error.
  DriverResult<size_t> occupancy_available_dynamic_smem_per_block(uint32_t num_blocks,
                                                                  uint32_t block_size) const;
  DriverResult<uint32_t> occupancy_max_active_blocks_per_multiprocessor(
      uint32_t block_size, size_t dynamic_smem_size,
      std::optional<CUoccupancy_flags> flags = std::nullopt) const;
  // `block_size_to_dynamic_smem` may be null (no per-size shared memory).
  // Returns (minimum grid size, block size).
  DriverResult<std::pair<uint32_t, uint32_t>> occupancy_max_potential_block_size(
      CUoccupancyB2DSize block_size_to_dynamic_smem, size_t dynamic_smem_size,
      uint32_t block_size_limit, std::optional<CUoccupancy_flags> flags = std::nullopt) const;
  DriverResult<uint32_t> occupancy_max_active_clusters(const LaunchConfig& config,
                                                       const CudaStream& stream) const;
  DriverResult<uint32_t> occupancy_max_potential_cluster_size(const LaunchConfig& config,
                                                              const CudaStream& stream) const;
  DriverResult<void> set_attribute(CUfunction_attribute attribute, int32_t value) const;
  DriverResult<void> set_function_cache_config(CUfunc_cache config) const;
};

// Loads `ptx` into the context (pending error first, then bind).
DriverResult<Share<CudaModule>> load_module(const Share<CudaContext>& context, Ptx ptx);
// Looks a kernel up by name; a name with a NUL byte is a panic.
DriverResult<CudaFunction> load_function(const Share<CudaModule>& module, std::string_view name);

}  // namespace nuvex
