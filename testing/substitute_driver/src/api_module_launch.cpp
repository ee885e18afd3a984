// Modules (kernel images and PTX), their functions and globals, function attributes,
// occupancy answers, and kernel launches run on the CPU in stream order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "block_pool.hpp"
#include "calls.hpp"
#include "device_faults.hpp"
#include "kernel_faults.hpp"
#include "jit_options.hpp"
#include "launch_limits.hpp"
#include "module_format.hpp"
#include "ptx_module.hpp"
#include "result_codes.hpp"
#include "state.hpp"
#include "submit.hpp"

using namespace subdrv;

namespace {

// Looks the handle up as a key without dereferencing it, so a stale or made-up handle gives null.
// Only functions handed out by cuModuleGetFunction are listed, and cuModuleUnload takes them off
// again. The caller holds the driver lock.
Function* find_function(CUfunction handle) {
  auto it = driver().functions.find(reinterpret_cast<Function*>(handle));
  return it == driver().functions.end() ? nullptr : it->first;
}

// Returns a shared owner rather than a bare pointer, so the caller can erase the map entry and
// still use the module, as cuModuleUnload does.
std::shared_ptr<Module> find_module(CUmodule handle) {
  auto it = driver().modules.find(reinterpret_cast<Module*>(handle));
  return it == driver().modules.end() ? nullptr : it->second;
}

// The live module of a handle, for a call made with a current context; the
// module's own context must be usable too.
int resolve_module(CUmodule handle, std::shared_ptr<Module>& out) {
  Context* current = nullptr;
  if (int code = require_current_context(current)) return code;
  out = find_module(handle);
  if (!out) return kInvalidHandle;
  // `out` is already set when this check fails, so callers must go by the returned code and not by
  // whether `out` is null.
  return check_context(out->context());
}

// The same for a function handle.
int resolve_function(CUfunction handle, Function*& out) {
  Context* current = nullptr;
  if (int code = require_current_context(current)) return code;
  out = find_function(handle);
  if (out == nullptr) return kInvalidHandle;
  return check_context(out->module->context());
}

CUresult register_module(Call& call, CUmodule* out, ModuleParts parts, Context* context) {
  auto module = std::make_shared<Module>(std::move(parts), context);
  for (const SubstituteGlobal& g : module->globals()) {
    if (g.bytes == 0) continue;  // nothing to reach, and no address of its own
    const auto base = reinterpret_cast<uintptr_t>(g.address);
    driver().allocations[base] = Allocation{.base = base, .size = g.bytes, .kind = Allocation::Kind::ModuleGlobal,
                                            .device = context->ordinal, .context = context,
                                            .life = usable_lifetime(base, g.bytes), .module = module.get()};
  }
  *out = reinterpret_cast<CUmodule>(module.get());
  driver().modules.emplace(module.get(), std::move(module));
  return call(kSuccess, arg(*out));
}

// What cuModuleLoad* were handed, made into a module's parts: `size` is the
// file's length, SIZE_MAX for bytes in memory (their format says how far
// they reach). Runs without the driver lock: compiling PTX takes a while.
int load_parts(const std::byte* bytes, size_t size, ModuleParts& parts, JitReport& report) {
  switch (module_format(bytes, size)) {
    case ModuleFormat::HostImage:
      return load_image({bytes, size == SIZE_MAX ? elf_file_size(bytes) : size}, parts);
    case ModuleFormat::Cubin:
    case ModuleFormat::FatBinary:
      // Machine code for a GPU, or a fat binary whose PTX is not read: the
      // answer of a GPU that the binary has no code for.
      return kNoBinaryForGpu;
    case ModuleFormat::PtxText: {
      const auto* text = reinterpret_cast<const char*>(bytes);
      return compile_ptx({text, size == SIZE_MAX ? std::strlen(text) : ::strnlen(text, size)}, parts, report);
    }
    case ModuleFormat::Unknown: break;
  }
  return kInvalidImage;
}

// The common end of the three loads, entered with the driver lock held and
// the arguments checked: loads without the lock, reports to the JIT options,
// and registers the module in the context that is current by then.
CUresult load_module(Call& call, std::unique_lock<std::mutex>& lock, CUmodule* out, const std::byte* bytes,
                     size_t size, const JitOptions& jit) {
  lock.unlock();
  ModuleParts parts;
  JitReport report;
  const int loaded = load_parts(bytes, size, parts, report);
  jit.report(report.error_log, jit.verbose() ? report.info_log : std::string(), report.wall_ms);
  lock.lock();
  if (loaded != kSuccess) {
    if (!report.error_log.empty()) annotate_call(call.log_index(), report.error_log);
    return call(loaded);
  }
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  return register_module(call, out, std::move(parts), context);
}

// The device that a function's module was loaded on (driver lock).
const Device& device_of(const Function& f) {
  return driver().devices[static_cast<size_t>(f.module->context()->ordinal)];
}

// A parameter that names memory of another device than the launch's: no
// device has peer access here (cuCtxEnablePeerAccess is not emulated), so the
// kernel faults as it would on a GPU. Managed and page-locked host memory are
// reachable from every device (driver lock).
std::string another_devices_buffer(uint32_t index, uintptr_t value, int ordinal) {
  // The value need not be a base address: a pointer into the middle of a buffer finds the same
  // allocation. For a launch on device 0, a pointer into a plain buffer of device 1 gives a
  // description, and one into a buffer of device 0 gives an empty string.
  const Allocation* a = allocation_around(value);
  if (a == nullptr || a->device == ordinal || a->managed || a->kind == Allocation::Kind::PinnedHost) return {};
  char text[192];
  std::snprintf(text, sizeof text,
                "parameter %u: buffer 0x%" PRIxPTR " (%zu bytes) of device %d, to which device %d has no peer access",
                index, a->base, a->size, a->device, ordinal);
  return text;
}

// Everything a launch needs after cuLaunchKernel has returned, shared by the queued work and,
// during a capture, by the graph node. `params` points into `storage`, so `storage` must not be
// resized once the pointers are taken, and a plain copy of the struct would still point into the
// original.
struct LaunchData {
  std::shared_ptr<Module> module;  // keeps the image loaded while the launch waits
  Context* context;
  int64_t log_index;  // of the cuLaunchKernel call, to say what a fault touched
  const SubstituteKernel* kernel;
  SubstituteLaunchShape shape;
  std::string foreign_buffer;  // a parameter naming another device's memory, described
  std::vector<uint64_t> storage;  // the parameter values, each 16-byte aligned
  std::vector<void*> params;
  // Parameters that name device memory: the image ABI gives only sizes, so a
  // pointer-sized value that lies in an allocation is taken for a buffer.
  std::vector<std::pair<uint32_t, std::shared_ptr<Lifetime>>> buffers;
};

// The first buffer parameter that the launch may not be handed now,
// described. A freed one is no fault unless the kernel touches it (its
// addresses are inaccessible then).
std::string misused_buffer(const LaunchData& launch) {
  // Buffers are in parameter order, so with several misused ones the lowest index is reported.
  for (const auto& [index, life] : launch.buffers) {
    if (std::string misuse = premature_use_of(*life); !misuse.empty()) {
      return "parameter " + std::to_string(index) + ": " + misuse;
    }
  }
  return {};
}

// The same, judged when the launch is queued by what it is ordered after.
std::string misordered_buffer(const LaunchData& launch, const StreamClock& ordered_after) {
  for (const auto& [index, life] : launch.buffers) {
    if (std::string misuse = misordered_use_of(*life, ordered_after); !misuse.empty()) {
      return "parameter " + std::to_string(index) + ": " + misuse;
    }
  }
  return {};
}

// Runs the grid; a buffer used outside its lifetime (`misordered`: found so
// when the launch was queued) or a fault in any block (memory, a trap, a
// failed assert) stops the launch and makes the context sticky with the
// fault's error.
void run_launch(const LaunchData& launch, const std::string& misordered) {
  if (launch.context->sticky_error.load(std::memory_order_acquire) != 0) return;  // a faulted context runs nothing
  std::string misuse = misordered.empty() ? misused_buffer(launch) : misordered;
  if (misuse.empty()) misuse = launch.foreign_buffer;
  if (!misuse.empty()) {
    report_device_fault(launch.context, launch.log_index, std::string("kernel ") + launch.kernel->name + ", " + misuse);
    return;
  }
  const SubstituteLaunchShape& shape = launch.shape;
  const uint64_t per_plane = uint64_t{shape.grid.x} * shape.grid.y;
  const uint64_t blocks = per_plane * shape.grid.z;
  void** params = const_cast<void**>(launch.params.data());
  std::atomic<bool> faulted{false};
  KernelFault first_fault;
  run_blocks(blocks, [&](uint64_t first, uint64_t end) {
    KernelFault fault;
    const bool ran = catch_faults([&] {
      for (uint64_t i = first; i < end && !faulted.load(std::memory_order_relaxed); ++i) {
        const SubstituteDim3 index{static_cast<uint32_t>(i % shape.grid.x),
                                   static_cast<uint32_t>((i / shape.grid.x) % shape.grid.y),
                                   static_cast<uint32_t>(i / per_plane)};
        launch.kernel->run_block(params, &shape, index);
      }
    }, fault);
    if (!ran && !faulted.exchange(true)) first_fault = fault;
  });
  if (!faulted.load()) return;
  if (first_fault.pc != 0) first_fault.line = launch.module->line_at(first_fault.pc).value_or(0);
  report_kernel_fault(launch.context, launch.log_index, launch.kernel->name, first_fault);
}

}  // namespace

SUBDRV_EXPORT CUresult cuModuleLoad(CUmodule* module, const char* path) try {
  SUBDRV_CALL("cuModuleLoad", arg(path));
  std::unique_lock lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (module == nullptr || path == nullptr) return call(kInvalidValue);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return call(kFileNotFound);
  std::vector<std::byte> bytes;
  struct stat info {};
  bool read_ok = ::fstat(fd, &info) == 0;
  if (read_ok) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (read_ok && done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      read_ok = n > 0;
      if (read_ok) done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (!read_ok) return call(kFileNotFound);
  const size_t size = bytes.size();
  bytes.push_back(std::byte{0});  // a text ends here, as cuModuleLoadData's must
  return load_module(call, lock, module, bytes.data(), size, JitOptions{});
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) try {
  SUBDRV_CALL("cuModuleLoadData", arg(image));
  std::unique_lock lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (module == nullptr || image == nullptr) return call(kInvalidValue);
  return load_module(call, lock, module, static_cast<const std::byte*>(image), SIZE_MAX, JitOptions{});
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuModuleLoadDataEx(CUmodule* module, const void* image, unsigned int option_count,
                                          CUjit_option* options, void** option_values) try {
  SUBDRV_CALL("cuModuleLoadDataEx", arg(image), arg(option_count));
  std::unique_lock lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (module == nullptr || image == nullptr) return call(kInvalidValue);
  JitOptions jit;
  if (int code = JitOptions::parse(option_count, options, option_values, jit)) return call(code);
  return load_module(call, lock, module, static_cast<const std::byte*>(image), SIZE_MAX, jit);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuModuleUnload(CUmodule module) try {
  SUBDRV_CALL("cuModuleUnload", arg(module));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Module> found;
  if (int code = resolve_module(module, found)) return call(code);
  driver().modules.erase(found.get());
  std::erase_if(driver().functions, [&](const auto& f) { return f.second == found; });
  std::erase_if(driver().allocations, [&](const auto& a) { return a.second.module == found.get(); });
  // Launches still queued hold the image; it is closed after the last one.
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) try {
  SUBDRV_CALL("cuModuleGetFunction", arg(module), arg(name));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Module> found;
  if (int code = resolve_module(module, found)) return call(code);
  if (function == nullptr || name == nullptr) return call(kInvalidValue);
  Function* f = found->function(name);
  if (f == nullptr) return call(kNotFound);
  driver().functions.emplace(f, found);
  *function = reinterpret_cast<CUfunction>(f);
  return call(kSuccess, arg(*function));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuModuleGetGlobal_v2(CUdeviceptr* pointer, size_t* bytes, CUmodule module, const char* name) try {
  SUBDRV_CALL("cuModuleGetGlobal_v2", arg(module), arg(name));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Module> found;
  if (int code = resolve_module(module, found)) return call(code);
  if (name == nullptr) return call(kInvalidValue);
  const SubstituteGlobal* g = found->global(name);
  if (g == nullptr) return call(kNotFound);
  if (pointer != nullptr) *pointer = reinterpret_cast<uintptr_t>(g->address);
  if (bytes != nullptr) *bytes = g->bytes;
  return call(kSuccess, reinterpret_cast<uintptr_t>(g->address));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuFuncGetAttribute(int* value, CUfunction_attribute attribute, CUfunction function) try {
  SUBDRV_CALL("cuFuncGetAttribute", arg(static_cast<int>(attribute)), arg(function));
  std::lock_guard lock(driver().mutex);
  Function* f = nullptr;
  if (int code = resolve_function(function, f)) return call(code);
  if (value == nullptr) return call(kInvalidValue);
  switch (static_cast<int>(attribute)) {
    case 0: *value = max_threads_per_block(device_of(*f)); break;
    case 1: *value = static_cast<int>(f->entry->static_shared_bytes); break;
    case 2: *value = static_cast<int>(f->module->constant_bytes()); break;
    case 3: *value = 0; break;                             // local bytes
    case 4: *value = 32; break;                            // registers per thread
    case 5: case 6: *value = 80; break;                    // PTX and binary versions
    case 7: *value = 0; break;                             // cache mode CA
    case 8: *value = max_dynamic_shared_bytes(*f, device_of(*f)); break;
    case 9: *value = f->preferred_carveout; break;
    default: return call(kInvalidValue);
  }
  return call(kSuccess, static_cast<uint64_t>(static_cast<int64_t>(*value)));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuFuncSetAttribute(CUfunction function, CUfunction_attribute attribute, int value) try {
  SUBDRV_CALL("cuFuncSetAttribute", arg(function), arg(static_cast<int>(attribute)), arg(value));
  std::lock_guard lock(driver().mutex);
  Function* f = nullptr;
  if (int code = resolve_function(function, f)) return call(code);
  switch (static_cast<int>(attribute)) {
    case 8:
      if (!allows_dynamic_shared_opt_in(*f, device_of(*f), value)) return call(kInvalidValue);
      f->max_dynamic_shared_bytes = value;
      return call(kSuccess);
    case 9:
      if (value < -1 || value > 100) return call(kInvalidValue);
      f->preferred_carveout = value;
      return call(kSuccess);
    default:
      return call(kInvalidValue);
  }
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuFuncSetCacheConfig(CUfunction function, CUfunc_cache config) try {
  SUBDRV_CALL("cuFuncSetCacheConfig", arg(function), arg(static_cast<int>(config)));
  std::lock_guard lock(driver().mutex);
  Function* f = nullptr;
  if (int code = resolve_function(function, f)) return call(code);
  const int c = static_cast<int>(config);
  if (c < 0 || c > 3) return call(kInvalidValue);
  f->cache_config = c;
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

static CUresult max_active_blocks(Call& call, int* blocks, CUfunction function, int block_size, size_t dynamic_shared,
                                  unsigned flags) {
  std::lock_guard lock(driver().mutex);
  Function* f = nullptr;
  if (int code = resolve_function(function, f)) return call(code);
  if (blocks == nullptr || block_size <= 0 || flags > 1) return call(kInvalidValue);
  *blocks = blocks_per_multiprocessor(device_of(*f), block_size, dynamic_shared + f->entry->static_shared_bytes);
  return call(kSuccess, static_cast<uint64_t>(*blocks));
}

SUBDRV_EXPORT CUresult cuOccupancyMaxActiveBlocksPerMultiprocessor(int* blocks, CUfunction function, int block_size,
                                                                   size_t dynamic_shared) try {
  SUBDRV_CALL("cuOccupancyMaxActiveBlocksPerMultiprocessor", arg(function), arg(block_size), arg(dynamic_shared));
  return max_active_blocks(call, blocks, function, block_size, dynamic_shared, 0);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* blocks, CUfunction function,
                                                                            int block_size, size_t dynamic_shared,
                                                                            unsigned int flags) try {
  SUBDRV_CALL("cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags", arg(function), arg(block_size),
              arg(dynamic_shared), arg(flags));
  return max_active_blocks(call, blocks, function, block_size, dynamic_shared, flags);
} SUBDRV_ANSWER_EXHAUSTION

static CUresult max_potential_block_size(Call& call, int* min_grid, int* block_size, CUfunction function,
                                         CUoccupancyB2DSize shared_for_size, size_t dynamic_shared, int limit,
                                         unsigned flags) {
  std::lock_guard lock(driver().mutex);
  Function* f = nullptr;
  if (int code = resolve_function(function, f)) return call(code);
  if (min_grid == nullptr || block_size == nullptr || limit < 0 || flags > 1) return call(kInvalidValue);
  const Device& device = device_of(*f);
  const int multiprocessors = device.attributes[CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT];
  const int most = max_threads_per_block(device);
  const int top = limit == 0 ? most : std::min(limit, most);
  int best_size = 0, best_blocks = 0, best_threads = -1;
  for (int size = top; size > 0; size = size > 32 ? (size - 1) / 32 * 32 : size - 1) {
    const size_t shared =
        (shared_for_size != nullptr ? shared_for_size(size) : dynamic_shared) + f->entry->static_shared_bytes;
    const int blocks = blocks_per_multiprocessor(device, size, shared);
    if (blocks * size > best_threads) {
      best_threads = blocks * size;
      best_size = size;
      best_blocks = blocks;
    }
    if (size <= 32) break;
  }
  *block_size = best_size;
  *min_grid = best_blocks * multiprocessors;
  return call(kSuccess, static_cast<uint64_t>(best_size));
}

SUBDRV_EXPORT CUresult cuOccupancyMaxPotentialBlockSize(int* min_grid, int* block_size, CUfunction function,
                                                        CUoccupancyB2DSize shared_for_size, size_t dynamic_shared,
                                                        int limit) try {
  SUBDRV_CALL("cuOccupancyMaxPotentialBlockSize", arg(function), arg(shared_for_size), arg(dynamic_shared),
              arg(limit));
  return max_potential_block_size(call, min_grid, block_size, function, shared_for_size, dynamic_shared, limit, 0);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuOccupancyMaxPotentialBlockSizeWithFlags(int* min_grid, int* block_size, CUfunction function,
                                                                 CUoccupancyB2DSize shared_for_size,
                                                                 size_t dynamic_shared, int limit,
                                                                 unsigned int flags) try {
  SUBDRV_CALL("cuOccupancyMaxPotentialBlockSizeWithFlags", arg(function), arg(shared_for_size), arg(dynamic_shared),
              arg(limit), arg(flags));
  return max_potential_block_size(call, min_grid, block_size, function, shared_for_size, dynamic_shared, limit,
                                  flags);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuOccupancyAvailableDynamicSMemPerBlock(size_t* bytes, CUfunction function, int blocks,
                                                               int block_size) try {
  SUBDRV_CALL("cuOccupancyAvailableDynamicSMemPerBlock", arg(function), arg(blocks), arg(block_size));
  std::lock_guard lock(driver().mutex);
  Function* f = nullptr;
  if (int code = resolve_function(function, f)) return call(code);
  if (bytes == nullptr || blocks <= 0 || block_size <= 0) return call(kInvalidValue);
  const Device& device = device_of(*f);
  const size_t fixed = f->entry->static_shared_bytes;
  const size_t per_block = shared_bytes_per_block(device, blocks);
  *bytes = blocks > blocks_per_multiprocessor(device, block_size, fixed) || per_block < fixed ? 0 : per_block - fixed;
  return call(kSuccess, *bytes);
} SUBDRV_ANSWER_EXHAUSTION

// Where each parameter's value is: in kernelParams, or in the buffer that
// `extra` hands over (CU_LAUNCH_PARAM_BUFFER_POINTER, laid out by the
// kernel's parameter list, and CU_LAUNCH_PARAM_BUFFER_SIZE, which must be
// that layout's size). Reads only what the caller handed over.
static int param_values(const KernelEntry& entry, void** kernel_params, void** extra, std::vector<const void*>& out) {
  const SubstituteKernel& kernel = entry.kernel;
  out.clear();
  if (kernel_params != nullptr && extra != nullptr) return kInvalidValue;
  if (extra == nullptr) {
    if (kernel.param_count > 0 && kernel_params == nullptr) return kInvalidValue;
    for (uint32_t i = 0; i < kernel.param_count; ++i) out.push_back(kernel_params[i]);
    return kSuccess;
  }
  if (!entry.has_param_layout) return kNotSupported;  // an image gives sizes, not a buffer's layout
  const std::byte* buffer = nullptr;
  const size_t* buffer_size = nullptr;
  for (size_t i = 0; extra[i] != CU_LAUNCH_PARAM_END; i += 2) {
    if (extra[i] == CU_LAUNCH_PARAM_BUFFER_POINTER) {
      buffer = static_cast<const std::byte*>(extra[i + 1]);
    } else if (extra[i] == CU_LAUNCH_PARAM_BUFFER_SIZE) {
      buffer_size = static_cast<const size_t*>(extra[i + 1]);
    } else {
      return kInvalidValue;
    }
  }
  // Without its size the buffer is not used (NVIDIA's rule): a kernel with
  // parameters then has none given.
  if (buffer == nullptr || buffer_size == nullptr) return kernel.param_count == 0 ? kSuccess : kInvalidValue;
  if (*buffer_size != entry.param_layout.buffer_bytes) return kInvalidValue;
  for (uint32_t i = 0; i < kernel.param_count; ++i) out.push_back(buffer + entry.param_layout.offsets[i]);
  return kSuccess;
}

// What a launch names, logged whatever the call then answers (also when a
// failure was injected), as long as the function handle is live.
static void log_launch(Call& call, const SubstituteKernel& kernel, const uint32_t grid[3], const uint32_t block[3],
                       unsigned shared_mem_bytes, const std::vector<const void*>& values) {
  std::vector<uint8_t> bytes;
  const uint32_t logged_params = static_cast<uint32_t>(values.size());
  for (uint32_t i = 0; i < logged_params; ++i) {
    const auto* value = static_cast<const uint8_t*>(values[i]);
    bytes.insert(bytes.end(), value, value + kernel.param_sizes[i]);
  }
  call.record_launch({kernel.name, {grid[0], grid[1], grid[2]}, {block[0], block[1], block[2]}, shared_mem_bytes,
                      {kernel.param_sizes, logged_params}, bytes});
}

SUBDRV_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned int grid_x, unsigned int grid_y,
                                      unsigned int grid_z, unsigned int block_x, unsigned int block_y,
                                      unsigned int block_z, unsigned int shared_mem_bytes, CUstream stream,
                                      void** kernel_params, void** extra) try {
  Call call("cuLaunchKernel", {arg(function), arg(grid_x), arg(grid_y), arg(grid_z), arg(block_x), arg(block_y),
                               arg(block_z), arg(shared_mem_bytes), arg(stream), arg(kernel_params), arg(extra)});
  std::lock_guard lock(driver().mutex);
  const uint32_t grid[3] = {grid_x, grid_y, grid_z};
  const uint32_t block[3] = {block_x, block_y, block_z};
  Function* f = driver().initialized ? find_function(function) : nullptr;
  std::vector<const void*> values;
  const int params_code = f != nullptr ? param_values(*f->entry, kernel_params, extra, values) : kSuccess;
  if (f != nullptr) log_launch(call, f->entry->kernel, grid, block, shared_mem_bytes, values);
  if (call.injected()) return call.injected_result();
  if (int code = resolve_function(function, f)) return call(code);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  const std::shared_ptr<Module>& module = driver().functions[f];
  if (s->context() != module->context()) return call(kInvalidHandle);
  const LaunchShape shape{{grid_x, grid_y, grid_z}, {block_x, block_y, block_z}, shared_mem_bytes};
  if (int code = check_launch_shape(*f, device_of(*f), shape)) return call(code);
  if (params_code != kSuccess) return call(params_code);
  const SubstituteKernel& kernel = f->entry->kernel;

  // The driver takes the parameter values at launch; the caller's storage may go.
  auto launch = std::make_shared<LaunchData>();
  launch->module = module;
  launch->context = s->context();
  launch->log_index = call.log_index();
  launch->kernel = &kernel;
  launch->shape = {{grid_x, grid_y, grid_z}, {block_x, block_y, block_z}, shared_mem_bytes};
  size_t words = 0;
  std::vector<size_t> offsets;
  for (uint32_t i = 0; i < kernel.param_count; ++i) {
    offsets.push_back(words);
    words += (kernel.param_sizes[i] + 15) / 16 * 2;
  }
  launch->storage.assign(std::max<size_t>(words, 1), 0);
  for (uint32_t i = 0; i < kernel.param_count; ++i) {
    void* slot = launch->storage.data() + offsets[i];
    std::memcpy(slot, values[i], kernel.param_sizes[i]);
    launch->params.push_back(slot);
    if (kernel.param_sizes[i] == sizeof(CUdeviceptr)) {
      CUdeviceptr value = 0;
      std::memcpy(&value, slot, sizeof value);
      if (auto life = lifetime_at(value)) launch->buffers.emplace_back(i, std::move(life));
      if (launch->foreign_buffer.empty()) launch->foreign_buffer = another_devices_buffer(i, value, s->context()->ordinal);
    }
  }
  submit(s, [launch](Stream& target) {
    enqueue_ordered_with(target, [&launch](const Stream& queued_on) -> Stream::Work {
      std::string misordered = misordered_buffer(*launch, queued_on.clock);
      std::vector<std::shared_ptr<std::atomic<bool>>> finished;
      for (const auto& [index, life] : launch->buffers) {
        finished.push_back(record_use(*life, queued_on, std::string("kernel ") + launch->kernel->name));
      }
      return [launch, misordered, finished] {
        run_launch(*launch, misordered);
        for (const auto& flag : finished) flag->store(true, std::memory_order_release);
      };
    });
  });
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION
