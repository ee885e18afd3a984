// PTX text as a module: compiled to native code by the PTX translator
// (testing/ptx_translator).
#pragma once

#include <string>
#include <string_view>

#include "kernel_module.hpp"

namespace subdrv {

// True when the NUL-terminated `bytes` are PTX text to compile.
bool is_ptx_text(const char* bytes);

// What a compilation says, for the JIT options' logs and wall time.
struct JitReport {
  std::string error_log;  // why the text was refused
  std::string info_log;   // what was compiled (for CU_JIT_LOG_VERBOSE)
  float wall_ms = 0;
};

// Compiles `text`: CUDA_ERROR_INVALID_PTX for text that is not valid PTX or
// uses an instruction outside the supported set,
// CUDA_ERROR_UNSUPPORTED_PTX_VERSION for a .version or .target past the
// emulated device's. Needs no driver lock.
int compile_ptx(std::string_view text, ModuleParts& out, JitReport& report);

}  // namespace subdrv
