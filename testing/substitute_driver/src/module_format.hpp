// What the bytes handed to cuModuleLoad* are, judged from their first bytes
// the way NVIDIA's driver tells its formats apart.
#pragma once

#include <cstddef>

namespace subdrv {

enum class ModuleFormat {
  HostImage,  // a CPU kernel image: an ELF shared object of this machine
  Cubin,      // an ELF object for a GPU (machine EM_CUDA)
  FatBinary,  // a fat binary, or the wrapper that points at one
  PtxText,    // text that starts with a .version directive
  Unknown,
};

// `size` is the bytes' length when known (a file), else SIZE_MAX: the bytes
// are then read no further than their format needs, and a text no further
// than its terminating NUL.
ModuleFormat module_format(const void* bytes, size_t size);

}  // namespace subdrv
