/*
 * Loads a plug-in with dlopen and turns its exported names into typed pointers that the host calls
 * and reads directly. open passes each name to bind and returns an object only when every lookup
 * succeeded, so read_counters can follow its pointers without null checks. The counters stay in
 * the plug-in's own memory, and read_counters copies their current values.
 */
#include "plugin_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace plugin_host {

namespace {

template <class T>
bool bind(void* handle, const char* name, T& out, std::string& error) {
  // Clears an error left by an earlier call, so that the dlerror below tells of this lookup alone.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    error = std::string("symbol ") + name + " missing: " + (why ? why : "null");
    return false;
  }
  out = reinterpret_cast<T>(symbol);
  return true;
}

// Each load is atomic but relaxed, so counters read while a plug-in thread is still updating them
// need not belong to one moment.
template <class T>
T load(T* counter) {
  return std::atomic_ref<T>(*counter).load(std::memory_order_relaxed);
}

}  // namespace

std::optional<PluginLibrary> PluginLibrary::open(const std::string& path, std::string& error) {
  // Never closed: the plug-in keeps the driver bound for the process's life.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why ? why : ("cannot load " + path);
    return std::nullopt;
  }
  PluginLibrary library;
  // The chain stops at the first failure, so error names the first missing symbol.
  if (!bind(handle, "entry_point", library.entry_point, error) ||
      !bind(handle, "help", library.help, error) ||
      !bind(handle, "__fuel_remaining", library.fuel_remaining, error) ||
      !bind(handle, "__runtime_signature", library.runtime_signature_, error) ||
      !bind(handle, "__curr_memory_usage", library.curr_memory_usage_, error) ||
      !bind(handle, "__total_memory_usage", library.total_memory_usage_, error) ||
      !bind(handle, "__max_memory_usage", library.max_memory_usage_, error) ||
      !bind(handle, "__nuvex_fuel_used", library.nuvex_fuel_used_, error) ||
      !bind(handle, "__nuvex_runtime_signature", library.nuvex_runtime_signature_, error) ||
      !bind(handle, "__nuvex_host_memory_used", library.nuvex_host_memory_used_, error) ||
      !bind(handle, "__nuvex_device_memory_used", library.nuvex_device_memory_used_, error)) {
    return std::nullopt;
  }
  return library;
}

Counters PluginLibrary::read_counters() const {
  return Counters{load(fuel_remaining),          load(runtime_signature_),
                  load(curr_memory_usage_),      load(total_memory_usage_),
                  load(max_memory_usage_),       load(nuvex_fuel_used_),
                  load(nuvex_runtime_signature_), load(nuvex_host_memory_used_),
                  load(nuvex_device_memory_used_)};
}

std::string default_library_path() {
  char self[PATH_MAX];
  // readlink adds no terminating NUL, so the returned length bounds the string. On failure dir
  // becomes ".", which keeps a slash in the result.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return dir + "/libvector_search_plugin.so";
}

}  // namespace plugin_host
