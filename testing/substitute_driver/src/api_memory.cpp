// Device memory (plain and stream-ordered), page-locked host memory, fills
// and copies. Device addresses are host addresses, so kernels use them as
// they are; every address handed to a free or a copy must lie in a live
// allocation.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calls.hpp"
#include "device_faults.hpp"
#include "device_memory.hpp"
#include "result_codes.hpp"
#include "state.hpp"
#include "submit.hpp"

using namespace subdrv;

namespace {

constexpr size_t kAlignment = 256;
// Fresh device memory holds this byte, so reading memory never written shows.
constexpr unsigned char kFreshMemoryByte = 0xCB;

using Kind = Allocation::Kind;

bool is_device_side(const Allocation* a) { return a != nullptr && a->kind != Kind::PinnedHost; }

enum class Origin { Plain, Managed, StreamOrdered };

int check_room(const Device& device, size_t bytes) {
  if (bytes == 0) return kInvalidValue;
  if (bytes > device.total_memory || device.used_memory > device.total_memory - bytes) return kOutOfMemory;
  return kSuccess;
}

// Registers device memory placed at `placement` as an allocation of `bytes`.
Allocation& record_allocation(Context* context, const Placement& placement, size_t bytes, Origin origin) {
  Device& device = driver().devices[static_cast<size_t>(context->ordinal)];
  device.used_memory += bytes;
  const bool stream_ordered = origin == Origin::StreamOrdered;
  const uintptr_t base = placement.base;
  auto life = std::make_shared<Lifetime>();
  life->base = base;
  life->size = bytes;
  life->stream_ordered = stream_ordered;
  life->usable.store(!stream_ordered, std::memory_order_relaxed);
  return driver().allocations[base] = Allocation{
             .base = base, .size = bytes, .kind = Kind::Device, .device = context->ordinal, .context = context,
             .managed = origin == Origin::Managed, .pooled = stream_ordered, .life = std::move(life),
             .mapping = placement.mapping, .mapping_size = placement.mapping_bytes};
}

// Fresh memory is filled so that reading what was never written shows.
void fill_fresh(const Placement& placement, size_t bytes) {
  std::memset(reinterpret_cast<void*>(placement.base), kFreshMemoryByte, bytes);
}

bool map_fresh(size_t bytes, Placement& out) {
  if (!map_placement(bytes, out)) return false;
  fill_fresh(out, bytes);
  return true;
}

int allocate(Context* context, size_t bytes, Origin origin, Allocation*& out) {
  if (int code = check_room(driver().devices[static_cast<size_t>(context->ordinal)], bytes)) return code;
  Placement placement;
  if (!map_fresh(bytes, placement)) return kOutOfMemory;
  out = &record_allocation(context, placement, bytes, origin);
  return kSuccess;
}

// Device work of a fill or a copy, as queued: it does nothing in a faulted
// context, and memory it names outside the memory's stream-ordered lifetime
// (when it is queued, by stream order, or when it runs) faults the context
// instead of being touched.
WorkMaker checked(const Call& call, const char* entry_point, Context* context,
                  std::vector<std::shared_ptr<Lifetime>> lives, Stream::Work work) {
  return [=, log_index = call.log_index()](const Stream& target) -> Stream::Work {
    std::string misordered;
    std::vector<std::shared_ptr<std::atomic<bool>>> finished;
    for (const auto& life : lives) {
      if (misordered.empty()) misordered = misordered_use_of(*life, target.clock);
      finished.push_back(record_use(*life, target, entry_point));
    }
    return [=] {
      std::string misuse = misordered;
      for (const auto& life : lives) {
        if (misuse.empty()) misuse = misuse_of(*life);
      }
      if (context->sticky_error.load(std::memory_order_acquire) != 0) {
        // a faulted context does no more work
      } else if (!misuse.empty()) {
        report_device_fault(context, log_index, std::string(entry_point) + ": " + misuse);
      } else {
        work();
      }
      for (const auto& flag : finished) flag->store(true, std::memory_order_release);
    };
  };
}

// The allocation that a free names: the base of a device allocation that is
// not already being freed.
Allocation* allocation_to_free(CUdeviceptr address, bool allow_mapped) {
  auto it = driver().allocations.find(static_cast<uintptr_t>(address));
  if (it == driver().allocations.end() || it->second.free_queued) return nullptr;
  const Kind kind = it->second.kind;
  if (kind == Kind::Device || (allow_mapped && kind == Kind::Mapped)) return &it->second;
  return nullptr;
}

void finish_free(uintptr_t base) {
  std::lock_guard lock(driver().mutex);
  auto it = driver().allocations.find(base);
  if (it == driver().allocations.end()) return;  // a forced reset took it
  release_allocation(it->second);
  driver().allocations.erase(it);
}

// Where a stream reaches a cuMemFreeAsync: the memory goes to the pool, where
// the free put it when it was queued (`range`), or is held untouched when
// the free raced other work (null `range`).
void finish_asynchronous_free(uintptr_t base, const std::shared_ptr<FreedRange>& range) {
  std::lock_guard lock(driver().mutex);
  auto it = driver().allocations.find(base);
  if (it == driver().allocations.end()) return;  // a forced reset took it
  const Allocation& a = it->second;
  a.life->freed.store(true, std::memory_order_release);
  MemoryPool& pool = driver().devices[static_cast<size_t>(a.device)].pool;
  if (range) {
    pool.reach(*range);
  } else {
    pool.hold(Placement{a.mapping, a.mapping_size, a.base});
  }
  driver().allocations.erase(it);
}

bool is_pinned_host(const void* pointer, size_t bytes) {
  const Allocation* a = find_allocation(reinterpret_cast<uintptr_t>(pointer), bytes);
  return a != nullptr && a->kind == Kind::PinnedHost;
}

// Resolves the stream of an asynchronous call, or the current context's null
// stream for a synchronous one.
int stream_for(CUstream stream, bool synchronous, std::shared_ptr<Stream>& out) {
  return resolve_stream(synchronous ? nullptr : stream, out);
}

// Queues the work that `make_work` makes, in stream order. With
// `wait_until_done` the call returns after the work has run (the driver lock
// is released meanwhile).
CUresult queue(Call& call, std::unique_lock<std::mutex>& lock, const std::shared_ptr<Stream>& stream,
               WorkMaker make_work, bool wait_until_done) {
  if (is_capturing(*stream)) {
    submit(stream, [make_work = std::move(make_work)](Stream& target) { enqueue_ordered_with(target, make_work); });
    return call(kSuccess);
  }
  const uint64_t sequence = enqueue_ordered_with(*stream, make_work);
  if (!wait_until_done) return call(kSuccess);
  lock.unlock();
  stream->wait(sequence);
  lock.lock();
  return call(check_context(stream->context()));  // a fault of the work waited for
}

template <class T>
CUresult memset_typed(Call& call, const char* entry_point, CUdeviceptr destination, T value, size_t count,
                      CUstream stream, bool synchronous) {
  std::unique_lock lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = stream_for(stream, synchronous, s)) return call(code);
  if (count == 0) return call(kSuccess);
  if (destination % sizeof(T) != 0 || count > SIZE_MAX / sizeof(T)) return call(kInvalidValue);
  const Allocation* a = find_allocation(destination, count * sizeof(T));
  if (!is_device_side(a)) return call(kInvalidValue);
  auto* out = reinterpret_cast<T*>(destination);
  return queue(call, lock, s, checked(call, entry_point, s->context(), {a->life}, [out, value, count] {
    if constexpr (sizeof(T) == 1) {
      std::memset(out, value, count);
    } else {
      for (size_t i = 0; i < count; ++i) out[i] = value;
    }
  }), synchronous);
}

enum class Side { Host, Device, Either };

// Memory the driver handed out is never taken for host memory, on either side
// of a copy: an address in an allocation (its guard pages too) or in freed
// device memory must start a range that a live allocation holds.
bool names_driver_memory(uintptr_t address) {
  return allocation_around(address) != nullptr || in_freed_placement(address);
}

CUresult copy(Call& call, const char* entry_point, uintptr_t destination, Side destination_side, uintptr_t source,
              Side source_side, size_t bytes, CUstream stream, bool synchronous) {
  std::unique_lock lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = stream_for(stream, synchronous, s)) return call(code);
  if (bytes == 0) return call(kSuccess);
  if (destination == 0 || source == 0) return call(kInvalidValue);
  std::vector<std::shared_ptr<Lifetime>> lives;
  auto on_device = [&](uintptr_t address, Side side) {
    const Allocation* a = find_allocation(address, bytes);
    if (a == nullptr && names_driver_memory(address)) return -1;
    if (a != nullptr && side != Side::Host) lives.push_back(a->life);
    switch (side) {
      case Side::Device: return is_device_side(a) ? 1 : -1;
      case Side::Either: return a != nullptr ? 1 : 0;  // unified addressing: host otherwise
      case Side::Host: return 0;
    }
    return -1;
  };
  const int destination_device = on_device(destination, destination_side);
  const int source_device = on_device(source, source_side);
  if (destination_device < 0 || source_device < 0) return call(kInvalidValue);
  auto* to = reinterpret_cast<void*>(destination);
  auto* from = reinterpret_cast<const void*>(source);
  const bool source_pageable = source_device == 0 && !is_pinned_host(from, bytes);
  const bool destination_pageable = destination_device == 0 && !is_pinned_host(to, bytes);
  auto run = [&](Stream::Work work) { return checked(call, entry_point, s->context(), lives, std::move(work)); };
  if (synchronous) {
    return queue(call, lock, s, run([to, from, bytes] { std::memcpy(to, from, bytes); }), true);
  }
  if (source_pageable && !is_capturing(*s)) {
    // Pageable host bytes are staged before the call returns: the caller may
    // reuse its buffer at once, as with the real driver.
    auto staged = std::make_shared<std::vector<unsigned char>>(static_cast<const unsigned char*>(from),
                                                               static_cast<const unsigned char*>(from) + bytes);
    return queue(call, lock, s, run([to, staged] { std::memcpy(to, staged->data(), staged->size()); }),
                 destination_pageable);
  }
  // A copy into pageable host memory returns once it is done, in stream order.
  return queue(call, lock, s, run([to, from, bytes] { std::memcpy(to, from, bytes); }), destination_pageable);
}

}  // namespace

SUBDRV_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* pointer, size_t bytes) try {
  SUBDRV_CALL("cuMemAlloc_v2", arg(bytes));
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (pointer == nullptr) return call(kInvalidValue);
  Allocation* made = nullptr;
  if (int code = allocate(context, bytes, Origin::Plain, made)) return call(code);
  *pointer = made->base;
  return call(kSuccess, made->base);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemAllocAsync(CUdeviceptr* pointer, size_t bytes, CUstream stream) try {
  SUBDRV_CALL("cuMemAllocAsync", arg(bytes), arg(stream));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  if (is_capturing(*s)) return call(kStreamCaptureUnsupported);
  Context* context = s->context();
  Device& device = driver().devices[static_cast<size_t>(context->ordinal)];
  if (device.attributes[115] <= 0) return call(kNotSupported);  // no memory pools on this device
  if (pointer == nullptr) return call(kInvalidValue);
  if (int code = check_room(device, bytes)) return call(code);
  // The address is handed out now; the memory is usable from the point in
  // stream order where the stream reaches the allocation. Whether it reuses
  // freed memory is decided here, by what stream order puts before it.
  int code = kSuccess;
  Allocation* made = nullptr;
  enqueue_ordered_with(*s, [&](const Stream& target) -> Stream::Work {
    std::shared_ptr<FreedRange> reused = device.pool.take(bytes, target.clock);
    Placement placement;
    const bool placed = reused ? reserve_placement(reused->placement.mapping_bytes, bytes, placement)
                               : map_placement(bytes, placement);
    if (!placed) {
      if (reused) device.pool.put_back(std::move(reused));
      code = kOutOfMemory;
      return [] {};
    }
    made = &record_allocation(context, placement, bytes, Origin::StreamOrdered);
    made->life->allocating_stream = target.id();
    made->life->allocation_sequence = target.tail() + 1;
    // The memory is filled where the stream reaches the allocation, out of
    // the driver lock: nothing may touch it before.
    return [life = made->life, reused = std::move(reused), placement, bytes] {
      if (reused) {
        move_into(*reused, placement);
      } else {
        fill_fresh(placement, bytes);
      }
      life->usable.store(true, std::memory_order_release);
    };
  });
  if (code != kSuccess) return call(code);
  *pointer = made->base;
  return call(kSuccess, made->base);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemFree_v2(CUdeviceptr pointer) try {
  SUBDRV_CALL("cuMemFree_v2", arg(pointer));
  Context* context = nullptr;
  {
    std::lock_guard lock(driver().mutex);
    Context* current = nullptr;
    if (int code = require_current_context(current)) return call(code);
    Allocation* a = allocation_to_free(pointer, true);
    if (a == nullptr) return call(kInvalidValue);
    if (int code = check_context(a->context)) return call(code);
    a->free_queued = true;
    context = a->context;
  }
  // Freeing waits for the device to finish work that may still use the memory.
  synchronize_context(context);
  finish_free(static_cast<uintptr_t>(pointer));
  std::lock_guard lock(driver().mutex);
  return call(check_context(context));  // a fault of the work waited for
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemFreeAsync(CUdeviceptr pointer, CUstream stream) try {
  SUBDRV_CALL("cuMemFreeAsync", arg(pointer), arg(stream));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  if (is_capturing(*s)) return call(kStreamCaptureUnsupported);
  Allocation* a = allocation_to_free(pointer, false);
  if (a == nullptr) return call(kInvalidValue);
  if (int code = check_context(a->context)) return call(code);
  a->free_queued = true;  // later uses and frees are refused at once
  // Counted as free from here, so that later allocations are answered the
  // same however far the stream got.
  Device& device = driver().devices[static_cast<size_t>(a->device)];
  device.used_memory -= a->size;
  const auto base = static_cast<uintptr_t>(pointer);
  enqueue_ordered_with(*s, [&](const Stream& target) -> Stream::Work {
    // A free that other streams' pending work may still be using is a fault
    // of the free, as compute-sanitizer sees it; that memory stays as it is
    // (the work may still write it) and is not reused.
    std::string racing = racing_free_of(*a->life, target.id(), target.clock);
    std::shared_ptr<FreedRange> range;
    if (racing.empty()) {
      range = device.pool.give(Placement{a->mapping, a->mapping_size, a->base}, a->life,
                               FreePoint{target.name(), target.tail() + 1});
    }
    return [base, racing = std::move(racing), range = std::move(range), context = a->context,
            log_index = call.log_index()] {
      if (!racing.empty() && context->sticky_error.load(std::memory_order_acquire) == 0) {
        report_device_fault(context, log_index, "cuMemFreeAsync: " + racing);
      }
      finish_asynchronous_free(base, range);
    };
  });
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemGetInfo_v2(size_t* free_bytes, size_t* total_bytes) try {
  SUBDRV_CALL("cuMemGetInfo_v2");
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (free_bytes == nullptr || total_bytes == nullptr) return call(kInvalidValue);
  const Device& device = driver().devices[static_cast<size_t>(context->ordinal)];
  *total_bytes = device.total_memory;
  // With no room left for another mapping no allocation can succeed, however
  // many bytes are unused.
  const bool can_allocate = device.used_memory < device.total_memory && room_for_a_placement();
  *free_bytes = can_allocate ? device.total_memory - device.used_memory : 0;
  return call(kSuccess, *free_bytes);
} SUBDRV_ANSWER_EXHAUSTION

static CUresult allocate_host(Call& call, void** pointer, size_t bytes, unsigned flags) {
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (pointer == nullptr || bytes == 0 || (flags & ~7u) != 0) return call(kInvalidValue);
  const size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* memory = std::aligned_alloc(kAlignment, rounded);
  if (memory == nullptr) return call(kOutOfMemory);
  const auto base = reinterpret_cast<uintptr_t>(memory);
  driver().allocations[base] = Allocation{.base = base, .size = bytes, .kind = Kind::PinnedHost,
                                          .device = context->ordinal, .context = context,
                                          .life = usable_lifetime(base, bytes)};
  *pointer = memory;
  return call(kSuccess, base);
}

SUBDRV_EXPORT CUresult cuMemAllocHost_v2(void** pointer, size_t bytes) try {
  SUBDRV_CALL("cuMemAllocHost_v2", arg(bytes));
  return allocate_host(call, pointer, bytes, 0);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemHostAlloc(void** pointer, size_t bytes, unsigned int flags) try {
  SUBDRV_CALL("cuMemHostAlloc", arg(bytes), arg(flags));
  return allocate_host(call, pointer, bytes, flags);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemFreeHost(void* pointer) try {
  SUBDRV_CALL("cuMemFreeHost", arg(pointer));
  std::lock_guard lock(driver().mutex);
  Context* current = nullptr;
  if (int code = require_current_context(current)) return call(code);
  auto it = driver().allocations.find(reinterpret_cast<uintptr_t>(pointer));
  if (it == driver().allocations.end() || it->second.kind != Kind::PinnedHost) return call(kInvalidValue);
  if (int code = check_context(it->second.context)) return call(code);
  release_allocation(it->second);
  driver().allocations.erase(it);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemsetD8_v2(CUdeviceptr destination, unsigned char value, size_t count) try {
  SUBDRV_CALL("cuMemsetD8_v2", arg(destination), arg(value), arg(count));
  return memset_typed<unsigned char>(call, __func__, destination, value, count, nullptr, true);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemsetD16_v2(CUdeviceptr destination, unsigned short value, size_t count) try {
  SUBDRV_CALL("cuMemsetD16_v2", arg(destination), arg(value), arg(count));
  return memset_typed<unsigned short>(call, __func__, destination, value, count, nullptr, true);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemsetD32_v2(CUdeviceptr destination, unsigned int value, size_t count) try {
  SUBDRV_CALL("cuMemsetD32_v2", arg(destination), arg(value), arg(count));
  return memset_typed<unsigned int>(call, __func__, destination, value, count, nullptr, true);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemsetD8Async(CUdeviceptr destination, unsigned char value, size_t count,
                                       CUstream stream) try {
  SUBDRV_CALL("cuMemsetD8Async", arg(destination), arg(value), arg(count), arg(stream));
  return memset_typed<unsigned char>(call, __func__, destination, value, count, stream, false);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemsetD16Async(CUdeviceptr destination, unsigned short value, size_t count,
                                        CUstream stream) try {
  SUBDRV_CALL("cuMemsetD16Async", arg(destination), arg(value), arg(count), arg(stream));
  return memset_typed<unsigned short>(call, __func__, destination, value, count, stream, false);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemsetD32Async(CUdeviceptr destination, unsigned int value, size_t count,
                                        CUstream stream) try {
  SUBDRV_CALL("cuMemsetD32Async", arg(destination), arg(value), arg(count), arg(stream));
  return memset_typed<unsigned int>(call, __func__, destination, value, count, stream, false);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, size_t bytes) try {
  SUBDRV_CALL("cuMemcpyHtoD_v2", arg(destination), arg(source), arg(bytes));
  return copy(call, __func__, destination, Side::Device, arg(source), Side::Host, bytes, nullptr, true);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, size_t bytes) try {
  SUBDRV_CALL("cuMemcpyDtoH_v2", arg(destination), arg(source), arg(bytes));
  return copy(call, __func__, arg(destination), Side::Host, source, Side::Device, bytes, nullptr, true);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes) try {
  SUBDRV_CALL("cuMemcpyDtoD_v2", arg(destination), arg(source), arg(bytes));
  return copy(call, __func__, destination, Side::Device, source, Side::Device, bytes, nullptr, true);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemcpy(CUdeviceptr destination, CUdeviceptr source, size_t bytes) try {
  SUBDRV_CALL("cuMemcpy", arg(destination), arg(source), arg(bytes));
  return copy(call, __func__, destination, Side::Either, source, Side::Either, bytes, nullptr, true);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr destination, const void* source, size_t bytes,
                                            CUstream stream) try {
  SUBDRV_CALL("cuMemcpyHtoDAsync_v2", arg(destination), arg(source), arg(bytes), arg(stream));
  return copy(call, __func__, destination, Side::Device, arg(source), Side::Host, bytes, stream, false);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* destination, CUdeviceptr source, size_t bytes,
                                            CUstream stream) try {
  SUBDRV_CALL("cuMemcpyDtoHAsync_v2", arg(destination), arg(source), arg(bytes), arg(stream));
  return copy(call, __func__, arg(destination), Side::Host, source, Side::Device, bytes, stream, false);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes,
                                            CUstream stream) try {
  SUBDRV_CALL("cuMemcpyDtoDAsync_v2", arg(destination), arg(source), arg(bytes), arg(stream));
  return copy(call, __func__, destination, Side::Device, source, Side::Device, bytes, stream, false);
} SUBDRV_ANSWER_EXHAUSTION
SUBDRV_EXPORT CUresult cuMemcpyAsync(CUdeviceptr destination, CUdeviceptr source, size_t bytes,
                                     CUstream stream) try {
  SUBDRV_CALL("cuMemcpyAsync", arg(destination), arg(source), arg(bytes), arg(stream));
  return copy(call, __func__, destination, Side::Either, source, Side::Either, bytes, stream, false);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemAllocManaged(CUdeviceptr* pointer, size_t bytes, unsigned int flags) try {
  SUBDRV_CALL("cuMemAllocManaged", arg(bytes), arg(flags));
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (pointer == nullptr || (flags != CU_MEM_ATTACH_GLOBAL && flags != CU_MEM_ATTACH_HOST)) return call(kInvalidValue);
  Allocation* made = nullptr;
  if (int code = allocate(context, bytes, Origin::Managed, made)) return call(code);
  *pointer = made->base;
  return call(kSuccess, made->base);
} SUBDRV_ANSWER_EXHAUSTION

// Advice and prefetches only steer page placement on a device; here they are
// checked and otherwise change nothing.
SUBDRV_EXPORT CUresult cuMemAdvise_v2(CUdeviceptr pointer, size_t count, CUmem_advise advice,
                                      CUmemLocation location) try {
  SUBDRV_CALL("cuMemAdvise_v2", arg(pointer), arg(count), arg(static_cast<int>(advice)),
              arg(static_cast<int>(location.type)), arg(location.id));
  std::lock_guard lock(driver().mutex);
  Context* current = nullptr;
  if (int code = require_current_context(current)) return call(code);
  const Allocation* a = find_allocation(pointer, count);
  const int kind = static_cast<int>(advice);
  if (a == nullptr || !a->managed || count == 0 || kind < 1 || kind > 6) return call(kInvalidValue);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuMemPrefetchAsync_v2(CUdeviceptr pointer, size_t count, CUmemLocation location,
                                             unsigned int flags, CUstream stream) try {
  SUBDRV_CALL("cuMemPrefetchAsync_v2", arg(pointer), arg(count), arg(static_cast<int>(location.type)),
              arg(location.id), arg(flags), arg(stream));
  std::unique_lock lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  const Allocation* a = find_allocation(pointer, count);
  if (a == nullptr || !a->managed || count == 0 || flags != 0) return call(kInvalidValue);
  return queue(call, lock, s, [](const Stream&) -> Stream::Work { return [] {}; }, false);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamAttachMemAsync(CUstream stream, CUdeviceptr pointer, size_t length,
                                              unsigned int flags) try {
  SUBDRV_CALL("cuStreamAttachMemAsync", arg(stream), arg(pointer), arg(length), arg(flags));
  std::unique_lock lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  const Allocation* a = find_allocation(pointer, length);
  if (a == nullptr || !a->managed || (length != 0 && (pointer != a->base || length != a->size))) {
    return call(kInvalidValue);
  }
  if (flags != CU_MEM_ATTACH_GLOBAL && flags != CU_MEM_ATTACH_HOST && flags != CU_MEM_ATTACH_SINGLE) {
    return call(kInvalidValue);
  }
  return queue(call, lock, s, [](const Stream&) -> Stream::Work { return [] {}; }, false);
} SUBDRV_ANSWER_EXHAUSTION
