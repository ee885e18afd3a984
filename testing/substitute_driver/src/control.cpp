// The test-facing control functions that concern the emulated machine (the
// call log and failure injection live with the calls).
#include <unistd.h>

#include <algorithm>

#include "../control.h"
#include "calls.hpp"
#include "context_lifetime.hpp"
#include "state.hpp"

using namespace subdrv;

namespace {

// Counts from the driver's tables afresh on each call, so the caller must hold the driver lock for
// the numbers to fit together. Allocations are sorted by kind, and only device allocations add to
// the byte total.
SubdrvLiveCounts count_live() {
  Driver& d = driver();
  SubdrvLiveCounts live{};
  for (const Device& device : d.devices) live.primary_context_retains += static_cast<uint64_t>(device.primary_retains);
  live.streams = d.streams.size();
  live.events = d.events.size();
  for (const auto& [base, a] : d.allocations) {
    switch (a.kind) {
      case Allocation::Kind::Device:
        ++live.device_allocations;
        live.device_bytes += a.size;
        break;
      case Allocation::Kind::Mapped: ++live.mapped_buffers; break;
      case Allocation::Kind::PinnedHost: ++live.host_allocations; break;
      // Module globals get no count of their own, so a loaded module shows up only in `modules`.
      case Allocation::Kind::ModuleGlobal: break;
    }
  }
  live.modules = d.modules.size();
  live.graphs = d.graphs.size();
  live.graph_execs = d.graph_execs.size();
  live.external_memories = d.external_memories.size();
  // Queued work sits in three places: open streams, retired streams that still drain, and each
  // context's null stream. The last can be absent, hence the null check.
  auto add_queued = [&](const std::shared_ptr<Stream>& s) {
    if (s) live.queued_operations += s->queued();
  };
  for (const auto& [raw, s] : d.streams) add_queued(s);
  for (const auto& s : d.retired_streams) add_queued(s);
  for (const auto& context : d.contexts) add_queued(context->null_stream);
  return live;
}

// `device_bytes` needs no test, since it only grows together with `device_allocations`.
// `queued_operations` is not consulted either, so work still pending on a retired stream does not
// by itself count as live.
bool nothing_live(const SubdrvLiveCounts& l) {
  return l.primary_context_retains == 0 && l.streams == 0 && l.events == 0 && l.device_allocations == 0 &&
         l.modules == 0 && l.graphs == 0 && l.graph_execs == 0 && l.external_memories == 0 && l.mapped_buffers == 0 &&
         l.host_allocations == 0;
}

// Looks at all devices, not just the first `device_count`. The caller holds the driver lock.
bool any_retained() {
  for (const Device& device : driver().devices) {
    if (device.primary_retains > 0) return true;
  }
  return false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void subdrv_set_error_string_null(int on) {
  std::lock_guard lock(driver().mutex);
  driver().error_string_null = on != 0;
}

__attribute__((visibility("default"))) void subdrv_live_counts(SubdrvLiveCounts* out) {
  if (out == nullptr) return;
  std::lock_guard lock(driver().mutex);
  *out = count_live();
}

__attribute__((visibility("default"))) int subdrv_nothing_live(void) {
  std::lock_guard lock(driver().mutex);
  // Objects that a context's destruction had to clean up count against the caller too, until
  // subdrv_clear_reclaimed or subdrv_reset zeroes them.
  return nothing_live(count_live()) && nothing_live(driver().reclaimed) ? 1 : 0;
}

__attribute__((visibility("default"))) void subdrv_reclaimed_counts(SubdrvLiveCounts* out) {
  if (out == nullptr) return;
  std::lock_guard lock(driver().mutex);
  *out = driver().reclaimed;
}

__attribute__((visibility("default"))) void subdrv_clear_reclaimed(void) {
  std::lock_guard lock(driver().mutex);
  driver().reclaimed = SubdrvLiveCounts{};
}

__attribute__((visibility("default"))) size_t subdrv_largest_ordering_record(void) {
  std::lock_guard lock(driver().mutex);
  Driver& d = driver();
  size_t largest = 0;
  auto consider = [&](const StreamClock& clock) { largest = std::max(largest, clock.size()); };
  for (const auto& [raw, s] : d.streams) consider(s->clock);
  for (const auto& s : d.retired_streams) consider(s->clock);
  for (const auto& context : d.contexts) {
    if (context->null_stream) consider(context->null_stream->clock);
  }
  // Events carry a clock of their own in their slot, so a large record can outlast the stream it
  // came from.
  for (const auto& [raw, e] : d.events) consider(e->slot->clock);
  return largest;
}

__attribute__((visibility("default"))) int subdrv_set_device_count(int count) {
  std::lock_guard lock(driver().mutex);
  // The count stays as it is while any primary context is retained, so no device that is in use
  // drops out of the visible range.
  if (count < 0 || count > SUBDRV_MAX_DEVICES || any_retained()) return -1;
  driver().device_count = count;
  return 0;
}

__attribute__((visibility("default"))) int subdrv_set_total_memory(int device, uint64_t bytes) {
  std::lock_guard lock(driver().mutex);
  // Device -1 stands for all devices: -1 sets each entry of the table, 2 sets only entry 2.
  // Entries beyond the current `device_count` can be set as well.
  if (device < -1 || device >= SUBDRV_MAX_DEVICES) return -1;
  for (int i = 0; i < SUBDRV_MAX_DEVICES; ++i) {
    if (device == -1 || device == i) driver().devices[static_cast<size_t>(i)].total_memory = bytes;
  }
  return 0;
}

__attribute__((visibility("default"))) int subdrv_set_device_attribute(int device, int attribute, int value) {
  std::lock_guard lock(driver().mutex);
  // The attribute indexes the array directly, so the bounds must be checked before the loop; 0 is
  // refused like a negative number.
  if (device < -1 || device >= SUBDRV_MAX_DEVICES || attribute <= 0 || attribute >= kAttributeLimit) return -1;
  for (int i = 0; i < SUBDRV_MAX_DEVICES; ++i) {
    if (device == -1 || device == i) {
      driver().devices[static_cast<size_t>(i)].attributes[static_cast<size_t>(attribute)] = value;
    }
  }
  return 0;
}

__attribute__((visibility("default"))) void subdrv_set_driver_version(int version) {
  std::lock_guard lock(driver().mutex);
  driver().driver_version = version;
}

__attribute__((visibility("default"))) int subdrv_reset(int force) {
  Driver& d = driver();
  {
    std::unique_lock lock(d.mutex);
    // Only what is live now blocks an unforced reset; reclaimed counts do not, unlike in
    // subdrv_nothing_live. Nothing has been changed when -1 is returned.
    if (!force && !nothing_live(count_live())) return -1;
    // Destroyed contexts stay in the list with their flag set, so they are skipped here.
    // destroy_context gives up the lock while streams drain and holds it again on return.
    for (auto& context : d.contexts) {
      if (!context->destroyed) destroy_context(lock, context.get());
    }
    // Left by contexts destroyed earlier: draining streams, queued frees.
    std::vector<std::shared_ptr<Stream>> draining = std::move(d.retired_streams);
    // A moved-from container is only sure to be valid, not empty, so it is emptied explicitly.
    d.retired_streams.clear();
    for (auto& context : d.contexts) {
      if (context->null_stream) draining.push_back(std::move(context->null_stream));
    }
    // Draining must happen without the driver lock: a kernel that faults in the queued work takes
    // this lock in report_kernel_fault, and waiting for it with the lock held would deadlock.
    lock.unlock();
    for (auto& s : draining) {
      s->close();
      s->wait_all();
    }
    lock.lock();
    // Memory goes only after the streams have drained, since queued work may still use it.
    for (auto& [base, a] : d.allocations) release_allocation(a);
    d.allocations.clear();
    for (Device& device : d.devices) {
      device.pool.release_all();
      device.primary_flags = 0;
      device.primary_retains = 0;
      device.used_memory = 0;
    }
    d.reclaimed = SubdrvLiveCounts{};
    d.initialized = false;
    d.profiling = false;
    ++d.epoch;
    d.reset_configuration();
  }
  // Runs after the drain, so what the last queued work wrote to the call log is cleared with the
  // rest.
  clear_call_state();
  return 0;
}

}  // extern "C"
