// The plug-in as the host sees it: dlopened, its two functions and the nine
// exported counters looked up by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vector_search_plugin.h"

namespace plugin_host {

struct Counters {
  int64_t fuel_remaining;
  uint64_t runtime_signature;
  int64_t curr_memory_usage, total_memory_usage, max_memory_usage;
  uint64_t nuvex_fuel_used, nuvex_runtime_signature, nuvex_host_memory_used,
      nuvex_device_memory_used;
};

class PluginLibrary {
 public:
  // Null and `error` set when the library or one of its symbols is missing.
  static std::optional<PluginLibrary> open(const std::string& path, std::string& error);

  PluginEntryPointFn entry_point = nullptr;
  PluginHelpFn help = nullptr;
  int64_t* fuel_remaining = nullptr;

  Counters read_counters() const;

 private:
  uint64_t* runtime_signature_ = nullptr;
  int64_t* curr_memory_usage_ = nullptr;
  int64_t* total_memory_usage_ = nullptr;
  int64_t* max_memory_usage_ = nullptr;
  uint64_t* nuvex_fuel_used_ = nullptr;
  uint64_t* nuvex_runtime_signature_ = nullptr;
  uint64_t* nuvex_host_memory_used_ = nullptr;
  uint64_t* nuvex_device_memory_used_ = nullptr;
};

// libvector_search_plugin.so in this program's own directory (in a profiling
// tree, the profiling plug-in).
std::string default_library_path();

}  // namespace plugin_host
