#include "state.hpp"

#include <sys/mman.h>

#include <cstdlib>

#include "result_codes.hpp"

namespace subdrv {
namespace {

// Plausible values of a data-centre device of compute capability 8.0.
void set_default_attributes(std::array<int, kAttributeLimit>& a, int ordinal) {
  a.fill(0);
  a[1] = 1024;        // max threads per block
  a[2] = 1024;        // max block dim x
  a[3] = 1024;        // max block dim y
  a[4] = 64;          // max block dim z
  a[5] = 2147483647;  // max grid dim x
  a[6] = 65535;       // max grid dim y
  a[7] = 65535;       // max grid dim z
  a[8] = 48 * 1024;   // shared memory per block
  a[9] = 64 * 1024;   // total constant memory
  a[10] = 32;         // warp size
  a[11] = 2147483647; // max pitch
  a[12] = 65536;      // registers per block
  a[13] = 1410000;    // clock rate, kHz
  a[14] = 512;        // texture alignment
  a[15] = 1;          // copy and kernel overlap
  a[16] = 108;        // multiprocessors
  a[19] = 1;          // can map host memory
  a[30] = 512;        // surface alignment
  a[31] = 1;          // concurrent kernels
  a[32] = 1;          // ECC enabled
  a[33] = 0x17 + ordinal;  // PCI bus
  a[36] = 1215000;    // memory clock, kHz
  a[37] = 5120;       // memory bus width
  a[38] = 40 * 1024 * 1024;  // L2 cache
  a[39] = 2048;       // threads per multiprocessor
  a[40] = 3;          // async engines
  a[41] = 1;          // unified addressing
  a[75] = 8;          // compute capability major
  a[76] = 0;          // compute capability minor
  a[78] = 1;          // stream priorities
  a[79] = 1;          // global L1 cache
  a[80] = 1;          // local L1 cache
  a[81] = 164 * 1024; // shared memory per multiprocessor
  a[82] = 65536;      // registers per multiprocessor
  a[83] = 1;          // managed memory
  a[86] = 2;          // single to double precision ratio
  a[89] = 1;          // concurrent managed access
  a[91] = 1;          // can use host pointer for registered memory
  a[95] = 1;          // cooperative launch
  a[97] = 163 * 1024; // shared memory per block, opt-in
  a[106] = 32;        // blocks per multiprocessor
  a[115] = 1;         // memory pools supported
}

struct ThreadContexts {
  uint64_t epoch = 0;
  std::vector<Context*> stack;
};
thread_local ThreadContexts thread_contexts;

}  // namespace

Driver::Driver() { reset_configuration(); }

void Driver::reset_configuration() {
  device_count = 1;
  driver_version = kDefaultDriverVersion;
  error_string_null = false;
  for (int i = 0; i < SUBDRV_MAX_DEVICES; ++i) {
    devices[i].total_memory = SUBDRV_DEFAULT_TOTAL_MEMORY;
    set_default_attributes(devices[i].attributes, i);
  }
}

Driver& driver() {
  static auto* d = new Driver;  // never destroyed: stream workers may outlive main
  return *d;
}

namespace {

// The driver is never unloaded before the process ends, so this runs at exit:
// it joins every stream's worker, those of destroyed streams (ended, but
// joined only once reaped) and those of live ones (after their queued work),
// so that no thread is left unjoined.
struct JoinStreamWorkersAtUnload {
  ~JoinStreamWorkersAtUnload() {
    std::vector<std::shared_ptr<Stream>> streams;
    {
      Driver& d = driver();
      std::lock_guard lock(d.mutex);
      for (auto& [raw, s] : d.streams) streams.push_back(s);
      streams.insert(streams.end(), d.retired_streams.begin(), d.retired_streams.end());
      for (const auto& context : d.contexts) {
        if (context->null_stream) streams.push_back(context->null_stream);
      }
    }
    for (auto& s : streams) s->join();
  }
} join_stream_workers_at_unload;

}  // namespace

int require_initialized() { return driver().initialized ? kSuccess : kNotInitialized; }

int device_from_ordinal(CUdevice device, Device*& out) {
  Driver& d = driver();
  if (!d.initialized) return kNotInitialized;
  if (device < 0 || device >= d.device_count) return kInvalidDevice;
  out = &d.devices[static_cast<size_t>(device)];
  return kSuccess;
}

Context* context_from_handle(CUcontext handle) {
  Driver& d = driver();
  for (int i = 0; i < d.device_count; ++i) {
    Context* primary = d.devices[static_cast<size_t>(i)].primary;
    if (primary != nullptr && handle_of(primary) == handle) return primary;
  }
  return nullptr;
}

CUcontext handle_of(Context* context) { return reinterpret_cast<CUcontext>(context); }

std::vector<Context*>& context_stack() {
  auto& t = thread_contexts;
  if (t.epoch != driver().epoch) {
    t.stack.clear();
    t.epoch = driver().epoch;
  }
  return t.stack;
}

Context* current_context() {
  auto& stack = context_stack();
  return stack.empty() ? nullptr : stack.back();
}

void set_current_context(Context* context) {
  auto& stack = context_stack();
  if (context == nullptr) {
    if (!stack.empty()) stack.pop_back();
  } else if (stack.empty()) {
    stack.push_back(context);
  } else {
    stack.back() = context;
  }
}

int check_context(const Context* context) {
  if (context == nullptr || context->destroyed) return kInvalidContext;
  return context->sticky_error.load(std::memory_order_acquire);
}

int require_current_context(Context*& out) {
  if (int code = require_initialized()) return code;
  out = current_context();
  return check_context(out);
}

int require_handle_context(const Context* handle_context) {
  Context* current = nullptr;
  if (int code = require_current_context(current)) return code;
  return check_context(handle_context);
}

std::shared_ptr<Stream> null_stream_of(Context* context) {
  if (!context->null_stream) context->null_stream = std::make_shared<Stream>(context, 0, true);
  return context->null_stream;
}

int resolve_stream(CUstream handle, std::shared_ptr<Stream>& out) {
  if (int code = require_initialized()) return code;
  const auto value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value == 1) {
    Context* context = nullptr;
    if (int code = require_current_context(context)) return code;
    out = null_stream_of(context);
    return kSuccess;
  }
  Context* current = nullptr;
  if (int code = require_current_context(current)) return code;
  if (value == 2) return kNotSupported;  // per-thread default streams are not emulated
  auto it = driver().streams.find(reinterpret_cast<Stream*>(handle));
  if (it == driver().streams.end()) return kInvalidHandle;
  if (int code = check_context(it->second->context())) return code;
  out = it->second;
  return kSuccess;
}

const Allocation* find_allocation(uintptr_t address, size_t bytes) {
  auto& allocations = driver().allocations;
  auto it = allocations.upper_bound(address);
  if (it == allocations.begin()) return nullptr;
  --it;
  const Allocation& a = it->second;
  if (a.free_queued || address < a.base) return nullptr;
  const uintptr_t offset = address - a.base;
  if (offset > a.size || bytes > a.size - offset) return nullptr;
  if (bytes == 0 && offset == a.size) return nullptr;
  return &a;
}

namespace {

bool reserves(const Allocation& a, uintptr_t address) {
  if (a.kind == Allocation::Kind::Device) {
    const auto mapping = reinterpret_cast<uintptr_t>(a.mapping);
    return address >= mapping && address - mapping < a.mapping_size;
  }
  return address >= a.base && address - a.base < a.size;
}

}  // namespace

const Allocation* allocation_around(uintptr_t address) {
  auto& allocations = driver().allocations;
  auto above = allocations.upper_bound(address);
  // The next allocation's mapping may start below its base (its lower guard
  // page and the rest of its first page).
  if (above != allocations.end() && reserves(above->second, address)) return &above->second;
  if (above != allocations.begin() && reserves(std::prev(above)->second, address)) return &std::prev(above)->second;
  return nullptr;
}

std::shared_ptr<Lifetime> usable_lifetime(uintptr_t base, size_t size) {
  auto life = std::make_shared<Lifetime>();
  life->base = base;
  life->size = size;
  life->usable.store(true, std::memory_order_relaxed);
  return life;
}

void release_allocation(const Allocation& allocation) {
  if (allocation.life) allocation.life->freed.store(true, std::memory_order_release);
  switch (allocation.kind) {
    case Allocation::Kind::Device: {
      Device& device = driver().devices[static_cast<size_t>(allocation.device)];
      device.used_memory -= allocation.size;
      const Placement placement{allocation.mapping, allocation.mapping_size, allocation.base};
      if (allocation.pooled) {
        // Freed at once, after its context synchronised: reusable by anything
        // queued from now on.
        device.pool.reach(*device.pool.give(placement, allocation.life, FreePoint{}));
      } else {
        unmap_placement(placement);
      }
      break;
    }
    case Allocation::Kind::PinnedHost:
      std::free(reinterpret_cast<void*>(allocation.base));
      break;
    case Allocation::Kind::Mapped:
      ::munmap(allocation.mapping, allocation.mapping_size);
      break;
    case Allocation::Kind::ModuleGlobal:
      break;  // the module's image owns it
  }
}

int refuse_wait_in_host_function() { return Stream::on_a_worker() ? kNotPermitted : kSuccess; }

void reap_retired_streams() {
  auto& retired = driver().retired_streams;
  // Once a destroyed stream's work has all run it goes (its worker ends at
  // once), and clocks forget it: after a synchronisation, every time.
  std::erase_if(retired, [](const std::shared_ptr<Stream>& s) { return s->completed(s->tail()); });
}

void synchronize_context(Context* context) {
  std::vector<std::pair<std::shared_ptr<Stream>, uint64_t>> targets;
  {
    std::lock_guard lock(driver().mutex);
    auto add = [&](const std::shared_ptr<Stream>& s) {
      if (s && s->context() == context) targets.emplace_back(s, s->tail());
    };
    add(context->null_stream);
    for (auto& [raw, s] : driver().streams) add(s);
    for (auto& s : driver().retired_streams) add(s);
  }
  for (auto& [s, sequence] : targets) s->wait(sequence);
}

}  // namespace subdrv
