// entry_point of the built plug-in, as a host calls it without a GPU: the
// input is the hyperparameter text, the shares are blocks with null handles
// that the host keeps a share of. The algorithm declines every instance, so
// the result tells whether the text was read: "no longer compatible" exactly
// when the strict check accepts it, the panic error otherwise. Each call
// releases both shares once and frees the text buffer.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "strict_json.hpp"
#include "vector_search_plugin.h"

namespace {

constexpr std::string_view kDeclined = "This algorithm is no longer compatible.";
constexpr std::string_view kPanic = "Panic occurred calling solve_challenge";

struct Plugin {
  PluginEntryPointFn entry_point;
  int64_t* fuel_remaining;
  int64_t* curr_memory_usage;
};

Plugin open_plugin() {
  void* handle = dlopen(FUZZ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "dlopen %s: %s\n", FUZZ_PLUGIN_PATH, dlerror());
    std::abort();
  }
  Plugin plugin{reinterpret_cast<PluginEntryPointFn>(dlsym(handle, "entry_point")),
                static_cast<int64_t*>(dlsym(handle, "__fuel_remaining")),
                static_cast<int64_t*>(dlsym(handle, "__curr_memory_usage"))};
  if (!plugin.entry_point || !plugin.fuel_remaining || !plugin.curr_memory_usage) std::abort();
  return plugin;
}

[[noreturn]] void fail(const char* what, std::string_view message) {
  std::fprintf(stderr, "%s: result '%.*s'\n", what, static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Plugin plugin = open_plugin();
  static PluginCudaStreamBlock stream{};
  static PluginCudaModuleBlock module{};
  // The fuzzer is after faults, not the budget.
  *plugin.fuel_remaining = INT64_MAX / 2;
  stream.share_count = 2;
  stream.weak_count = 1;
  module.share_count = 2;
  module.weak_count = 1;

  PluginHyperparameters record{size, nullptr, size};
  if (size != 0) {
    record.data = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(record.data, data, size);
  }
  const int64_t memory_before = *plugin.curr_memory_usage;
  PluginError* error = plugin.entry_point(nullptr, nullptr, nullptr, &record, &module, &stream, nullptr);
  if (error == nullptr) std::abort();
  size_t length = 0;
  const char* text = plugin_error_message(error, &length);
  const std::string message(text, length);
  // The returned error stays counted (the host frees it unmetered), so the
  // counter moves by minus the capacity plus the same amount for each outcome.
  const int64_t delta = *plugin.curr_memory_usage - memory_before + static_cast<int64_t>(size);
  plugin_error_release(error);

  const fuzz::StrictVerdict strict = fuzz::StrictJsonObject::check(
      std::string_view(reinterpret_cast<const char*>(data), size));
  static std::optional<int64_t> declined_delta, panic_delta;
  std::optional<int64_t>* expected_delta = nullptr;
  if (message == kDeclined) {
    if (!strict.valid) fail("read text that the strict check refuses", message);
    expected_delta = &declined_delta;
  } else if (message == kPanic) {
    if (strict.valid && !strict.overflowing_number) fail("refused text that the strict check accepts", message);
    expected_delta = &panic_delta;
  } else {
    fail("unexpected result", message);
  }
  if (stream.share_count != 1 || module.share_count != 1) fail("a share was not released once", message);
  if (!*expected_delta) *expected_delta = delta;
  if (delta != **expected_delta) fail("heap bytes left counted beyond the returned error", message);
  return 0;
}
