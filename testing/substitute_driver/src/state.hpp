// The emulated machine: devices with their primary contexts, the registries
// of live driver objects, device memory, and the driver-wide lock that
// guards them all.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "../control.h"
#include "driver_api.hpp"
#include "buffer_lifetime.hpp"
#include "kernel_module.hpp"
#include "memory_pool.hpp"
#include "stream_queue.hpp"

namespace subdrv {

constexpr int kAttributeLimit = 160;  // attributes 1 .. kAttributeLimit - 1
constexpr int kDefaultDriverVersion = 12060;

struct Context {
  int ordinal = 0;
  // Driver lock:
  bool destroyed = false;  // its handle and everything made in it are gone
  // A fault of device work (CUDA_ERROR_ILLEGAL_ADDRESS): every later call in
  // the context answers it until the context is destroyed.
  std::atomic<int> sticky_error{0};
  std::shared_ptr<Stream> null_stream;
  // Orders submissions against the null stream's implicit synchronisation.
  std::mutex submit_mutex;
  std::vector<std::shared_ptr<Stream>> blocking_streams;  // submit_mutex
};

struct Device {
  uint64_t total_memory = SUBDRV_DEFAULT_TOTAL_MEMORY;
  uint64_t used_memory = 0;
  std::array<int, kAttributeLimit> attributes{};
  MemoryPool pool;  // what stream-ordered frees gave back (driver lock)
  unsigned primary_flags = 0;  // kept while no primary context exists, as on a device
  Context* primary = nullptr;  // the live primary context, null until retained
  // Retains of the primary context not yet released. A reset destroys the
  // context but releases none of them: they still stand and are released as
  // usual, and the context made by a retain after the reset lives until the
  // last of them, old or new, is released.
  int primary_retains = 0;
};

// The latest record of an event; shared with graph nodes that record or wait
// on the event when the graph is launched (driver lock).
struct EventSlot {
  std::shared_ptr<Marker> last;  // null until recorded
  StreamClock clock;             // what the record was ordered after
};

struct Event {
  Context* context;
  unsigned flags;
  std::shared_ptr<EventSlot> slot = std::make_shared<EventSlot>();
};

using Submitter = std::function<void(Stream&)>;

struct Graph {
  Context* context;
  std::vector<Submitter> nodes;
};

struct GraphExec {
  Context* context;
  std::shared_ptr<const std::vector<Submitter>> nodes;
};

struct ExternalMemory {
  Context* context;
  int fd;
  uint64_t size;
};

struct Allocation {
  enum class Kind { Device, ModuleGlobal, Mapped, PinnedHost };
  uintptr_t base = 0;
  size_t size = 0;
  Kind kind = Kind::Device;
  int device = 0;
  Context* context = nullptr;  // the context it was made in
  bool free_queued = false;  // a cuMemFreeAsync is on its way
  bool managed = false;      // from cuMemAllocManaged
  bool pooled = false;       // from cuMemAllocAsync: its memory goes back to the device's pool
  std::shared_ptr<Lifetime> life;
  void* mapping = nullptr;   // what to munmap, for Kind::Mapped and Kind::Device
  size_t mapping_size = 0;
  Module* module = nullptr;  // for Kind::ModuleGlobal
};

struct Driver {
  std::mutex mutex;
  bool initialized = false;
  int device_count = 1;
  int driver_version = kDefaultDriverVersion;
  uint64_t epoch = 1;  // bumped by reset: older thread-current contexts lapse
  bool error_string_null = false;
  bool profiling = false;
  std::array<Device, SUBDRV_MAX_DEVICES> devices;
  // Every context ever made, never freed: a stale handle must never alias a
  // newer context.
  std::vector<std::unique_ptr<Context>> contexts;

  std::unordered_map<Stream*, std::shared_ptr<Stream>> streams;
  std::vector<std::shared_ptr<Stream>> retired_streams;  // destroyed, draining
  std::unordered_map<Event*, std::unique_ptr<Event>> events;
  std::unordered_map<Module*, std::shared_ptr<Module>> modules;
  std::unordered_map<Function*, std::shared_ptr<Module>> functions;
  std::unordered_map<Graph*, std::unique_ptr<Graph>> graphs;
  std::unordered_map<GraphExec*, std::unique_ptr<GraphExec>> graph_execs;
  std::unordered_map<ExternalMemory*, std::unique_ptr<ExternalMemory>> external_memories;
  std::map<uintptr_t, Allocation> allocations;  // by base address
  // What destroyed contexts took with them since the last reset: leaks.
  SubdrvLiveCounts reclaimed{};

  Driver();
  void reset_configuration();
};

Driver& driver();

// Each returns a driver result code. Callers hold the driver lock.
int require_initialized();
int device_from_ordinal(CUdevice device, Device*& out);
// The live context of a handle, null for anything else (a destroyed one too).
Context* context_from_handle(CUcontext handle);
CUcontext handle_of(Context* context);
// The calling thread's current context, null when none is (it may be a
// destroyed one).
Context* current_context();
// Whether work may be done in `context`: kInvalidContext once destroyed, its
// sticky error after a fault of device work.
int check_context(const Context* context);
// For every call that needs a current context: the driver is initialised and
// the thread's current context is live and not faulted.
int require_current_context(Context*& out);
// As require_current_context, then the context that a handle carries must be
// usable as well; the call works on the handle's own context.
int require_handle_context(const Context* handle_context);
// A stream handle as given to a driver call: 0 and CU_STREAM_LEGACY (1) name
// the current context's null stream. A current context is needed either way.
int resolve_stream(CUstream handle, std::shared_ptr<Stream>& out);
std::shared_ptr<Stream> null_stream_of(Context* context);
void set_current_context(Context* context);
std::vector<Context*>& context_stack();  // this thread's, top = current

// The allocation holding [address, address + bytes), not one being freed.
const Allocation* find_allocation(uintptr_t address, size_t bytes);
// The allocation (one being freed too) whose bytes, or for device memory
// whose mapping with its guard pages, hold `address`; null when none.
const Allocation* allocation_around(uintptr_t address);
// The lifetime of memory that is usable from the start and until freed.
std::shared_ptr<Lifetime> usable_lifetime(uintptr_t base, size_t size);
// Gives the memory of an allocation back (driver lock).
void release_allocation(const Allocation& allocation);
void reap_retired_streams();

// kNotPermitted on a stream's worker, that is in a host function: a wait
// for device work there may wait for the host function itself (NVIDIA
// forbids driver calls in host functions).
int refuse_wait_in_host_function();

// Waits until all work queued so far on `context`'s streams has completed.
// Takes the driver lock itself; call without it.
void synchronize_context(Context* context);

}  // namespace subdrv
