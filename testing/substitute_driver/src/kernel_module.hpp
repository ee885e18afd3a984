// A loaded module: a CPU kernel image (a shared object opened from bytes
// through a memfd, so that every load gets its own copy of the image's
// globals) or PTX text compiled to native code (ptx_module.hpp). Either way
// the driver sees kernels in the kernel-image calling convention and globals
// at fixed addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../../substitute_kernels/kernel_image.h"

namespace subdrv {

struct Context;
class Module;

// Where each parameter lies in a CU_LAUNCH_PARAM_BUFFER_POINTER buffer.
struct ParamLayout {
  std::vector<uint32_t> offsets;
  uint32_t buffer_bytes = 0;
};

// A kernel as the driver launches it.
struct KernelEntry {
  SubstituteKernel kernel{};  // name, run_block, parameter sizes
  // Only PTX gives the layout of its parameter buffer; an image gives sizes.
  bool has_param_layout = false;
  ParamLayout param_layout;
  uint32_t static_shared_bytes = 0;
  std::vector<uint32_t> param_sizes;  // what kernel.param_sizes points to, for PTX
  std::string name;                   // what kernel.name points to, for PTX
};

struct Function {
  Module* module;
  const KernelEntry* entry;
  // Settable attributes (driver lock).
  int max_dynamic_shared_bytes = -1;  // until set: the device's shared memory per block, less the static
  int preferred_carveout = -1;
  int cache_config = 0;
};

// What keeps a module's code and variables in memory.
class ModuleCode {
 public:
  virtual ~ModuleCode() = default;
  // The line of the module's text whose code is at `pc`: PTX has lines, an
  // image has none.
  virtual std::optional<uint32_t> line_at(uintptr_t) const { return std::nullopt; }
};

// What a load makes, before it becomes a module of a context.
struct ModuleParts {
  std::unique_ptr<ModuleCode> code;
  std::vector<KernelEntry> kernels;
  std::vector<SubstituteGlobal> globals;
  size_t constant_bytes = 0;  // of the .const variables among them
};

class Module {
 public:
  Module(ModuleParts parts, Context* context);
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  Context* context() const { return context_; }
  // The function for `name`, made once per name; null when the module lacks it.
  Function* function(const std::string& name);
  const SubstituteGlobal* global(const std::string& name) const;
  const std::vector<SubstituteGlobal>& globals() const { return globals_; }
  // Bytes of the module's .const variables (zero for an image).
  size_t constant_bytes() const { return constant_bytes_; }
  std::optional<uint32_t> line_at(uintptr_t pc) const { return code_->line_at(pc); }

 private:
  std::unique_ptr<ModuleCode> code_;  // first member: destroyed last
  std::vector<KernelEntry> kernels_;
  std::vector<SubstituteGlobal> globals_;
  Context* context_;
  size_t constant_bytes_ = 0;
  std::map<std::string, std::unique_ptr<Function>> functions_;
};

// Opens a kernel image from its file bytes; returns a driver result code.
int load_image(std::span<const std::byte> file, ModuleParts& out);

// The size of an ELF file from its headers, or 0 when `bytes` starts no ELF
// file of this machine. Needed because cuModuleLoadData gets no length.
size_t elf_file_size(const void* bytes);

}  // namespace subdrv
