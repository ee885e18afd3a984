// cuModuleLoadDataEx's JIT options: the ones a host reads back (the error and
// info logs with their sizes, the wall time) are honoured, the ones that only
// steer code generation for a GPU are accepted and have no effect here.
#pragma once

#include <cstddef>
#include <string>

#include "driver_api.hpp"

namespace subdrv {

class JitOptions {
 public:
  // kSuccess, kInvalidValue for an unknown option or a value out of its
  // range, kNotSupported for symbol relocation (CU_JIT_GLOBAL_SYMBOL_*),
  // which the emulation does not do.
  static int parse(unsigned count, const CUjit_option* options, void** values, JitOptions& out);

  bool verbose() const { return verbose_; }
  // Writes the logs, each cut to its buffer's capacity and NUL-terminated,
  // their sizes (bytes written, the NUL included) and the wall time back
  // where the options ask for them.
  void report(const std::string& error_log, const std::string& info_log, float wall_ms) const;

 private:
  struct Log {
    char* buffer = nullptr;
    size_t capacity = 0;
    int size_slot = -1;  // the option value that holds the capacity, then the size
  };
  static void write(const Log& log, const std::string& text, void** values);

  void** values_ = nullptr;
  Log error_;
  Log info_;
  int wall_time_slot_ = -1;
  bool verbose_ = false;
};

}  // namespace subdrv
