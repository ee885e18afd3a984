// Preloaded into a program that uses the substitute driver: arms one failure
// through the driver's control interface before the program starts, and at
// exit writes what the driver saw to a report file.
//   FAULT_SHIM_FAIL=<entry point>:<n>[:<code>]  fail the nth call of it (code 999)
//   FAULT_SHIM_REPORT=<path>                    the report: "live <count>" for
//     each kind of live object, then "call <entry point> <result>" per call.
// The driver is opened here under the name the GPU layer's search finds it
// by, so both get the same loaded copy.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "control.h"

namespace {

struct Control {
  decltype(&subdrv_fail_call) fail_call;
  decltype(&subdrv_live_counts) live_counts;
  decltype(&subdrv_call_log_size) log_size;
  decltype(&subdrv_call_log_entry) log_entry;
};
Control control;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fault_shim: %s\n", what);
  std::_Exit(70);
}

template <class F>
F lookup(void* driver, const char* name) {
  void* symbol = dlsym(driver, name);
  if (symbol == nullptr) die(name);
  return reinterpret_cast<F>(symbol);
}

void write_report() {
  const char* path = std::getenv("FAULT_SHIM_REPORT");
  if (path == nullptr) return;
  SubdrvLiveCounts live{};
  // A queued stream-ordered free counts until its stream reaches it. No time
  // limit: a loaded machine may take any time, and the sweep's own timeout
  // reports work that never ends.
  for (control.live_counts(&live); live.queued_operations != 0; control.live_counts(&live)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) die("cannot write the report");
  std::fprintf(out,
               "live primary_context_retains %llu\nlive streams %llu\nlive events %llu\n"
               "live device_allocations %llu\nlive modules %llu\nlive graphs %llu\n"
               "live graph_execs %llu\nlive external_memories %llu\nlive mapped_buffers %llu\n"
               "live host_allocations %llu\n",
               (unsigned long long)live.primary_context_retains, (unsigned long long)live.streams,
               (unsigned long long)live.events, (unsigned long long)live.device_allocations,
               (unsigned long long)live.modules, (unsigned long long)live.graphs,
               (unsigned long long)live.graph_execs, (unsigned long long)live.external_memories,
               (unsigned long long)live.mapped_buffers, (unsigned long long)live.host_allocations);
  const size_t calls = control.log_size();
  for (size_t i = 0; i < calls; ++i) {
    SubdrvCall call{};
    if (control.log_entry(i, &call) == 0) std::fprintf(out, "call %s %d\n", call.entry_point, call.result);
  }
  std::fclose(out);
}

__attribute__((constructor)) void arm() {
  void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_GLOBAL);
  if (driver == nullptr) die(dlerror());
  control = {lookup<decltype(control.fail_call)>(driver, "subdrv_fail_call"),
             lookup<decltype(control.live_counts)>(driver, "subdrv_live_counts"),
             lookup<decltype(control.log_size)>(driver, "subdrv_call_log_size"),
             lookup<decltype(control.log_entry)>(driver, "subdrv_call_log_entry")};
  if (const char* spec = std::getenv("FAULT_SHIM_FAIL")) {
    const std::string text = spec;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) die("FAULT_SHIM_FAIL is <entry point>:<n>[:<code>]");
    const std::string name = text.substr(0, colon);
    char* end = nullptr;
    const unsigned long nth = std::strtoul(text.c_str() + colon + 1, &end, 10);
    const int code = *end == ':' ? std::atoi(end + 1) : 999;
    if (control.fail_call(name.c_str(), static_cast<uint32_t>(nth), 1, code) != 0) die("cannot arm the failure");
  }
  // Registered after the driver loaded, so it runs before the driver's own
  // teardown at exit.
  std::atexit(write_report);
}

}  // namespace
