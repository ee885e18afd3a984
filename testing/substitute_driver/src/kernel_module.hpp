// A loaded kernel image: a CPU shared object opened from bytes through a
// memfd, so that every load gets its own copy of the image's globals.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "../../substitute_kernels/kernel_image.h"

namespace subdrv {

struct Context;
class Module;

struct Function {
  Module* module;
  const SubstituteKernel* kernel;
  // Settable attributes (driver lock).
  int max_dynamic_shared_bytes = -1;  // until set: the device's shared memory per block
  int preferred_carveout = -1;
  int cache_config = 0;
};

class Module {
 public:
  // Loads an image from its file bytes; returns a driver result code.
  static int load(std::span<const std::byte> file, Context* context, std::shared_ptr<Module>& out);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  Context* context() const { return context_; }
  // The function for `name`, made once per name; null when the image lacks it.
  Function* function(const std::string& name);
  const SubstituteGlobal* global(const std::string& name) const;
  const SubstituteKernelImage& image() const { return *image_; }

 private:
  Module(void* handle, int fd, const SubstituteKernelImage* image, Context* context)
      : handle_(handle), fd_(fd), image_(image), context_(context) {}

  void* handle_;
  int fd_;  // the memfd the image was opened from
  const SubstituteKernelImage* image_;
  Context* context_;
  std::map<std::string, std::unique_ptr<Function>> functions_;
};

// The size of an ELF file from its headers, or 0 when `bytes` starts no ELF
// file of this machine. Needed because cuModuleLoadData gets no length.
size_t elf_file_size(const void* bytes);

}  // namespace subdrv
