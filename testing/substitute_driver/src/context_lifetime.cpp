/*
 * Makes primary contexts and tears them down. destroy_context works in a fixed order: it marks the
 * context, takes its streams out of the driver's registries and closes them, waits for their work
 * with the driver lock released, and then drops the remaining objects and memory under the lock
 * again. Along the way it adds what the program had left open to the reclaimed counts.
 */
#include "context_lifetime.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "submit.hpp"

namespace subdrv {
namespace {

// Takes the streams of `context` out of the registries and closes them.
std::vector<std::shared_ptr<Stream>> retire_streams(Context* context) {
  Driver& d = driver();
  std::vector<std::shared_ptr<Stream>> taken;
  for (auto it = d.streams.begin(); it != d.streams.end();) {
    if (it->second->context() == context) {
      // Only streams still registered count as reclaimed; the retired ones and the null stream
      // taken below do not.
      ++d.reclaimed.streams;
      taken.push_back(std::move(it->second));
      it = d.streams.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(d.retired_streams, [&](std::shared_ptr<Stream>& s) {
    if (s->context() != context) return false;
    taken.push_back(std::move(s));
    return true;
  });
  {
    std::lock_guard submit_lock(context->submit_mutex);
    // This list has its own mutex, so the driver lock alone is not enough to change it.
    context->blocking_streams.clear();
  }
  if (context->null_stream) taken.push_back(std::move(context->null_stream));
  for (auto& s : taken) {
    s->capture.reset();
    s->close();
  }
  return taken;
}

// Drops the host-side objects of `context`; their device work has drained.
void drop_objects(Context* context) {
  Driver& d = driver();
  d.reclaimed.events += std::erase_if(d.events, [&](const auto& e) { return e.second->context == context; });
  d.reclaimed.graphs += std::erase_if(d.graphs, [&](const auto& g) { return g.second->context == context; });
  d.reclaimed.graph_execs +=
      std::erase_if(d.graph_execs, [&](const auto& g) { return g.second->context == context; });
  std::erase_if(d.functions, [&](const auto& f) { return f.second->context() == context; });
  d.reclaimed.modules += std::erase_if(d.modules, [&](const auto& m) { return m.second->context() == context; });
  d.reclaimed.external_memories += std::erase_if(d.external_memories, [&](const auto& e) {
    if (e.second->context != context) return false;
    ::close(e.second->fd);
    return true;
  });
}

void free_allocations(Context* context) {
  Driver& d = driver();
  std::erase_if(d.allocations, [&](const auto& entry) {
    const Allocation& a = entry.second;
    if (a.context != context) return false;
    switch (a.kind) {
      case Allocation::Kind::Device:
        // An allocation whose free is already queued was given back by the program, so it is
        // released here without counting as left over.
        if (!a.free_queued) {
          ++d.reclaimed.device_allocations;
          d.reclaimed.device_bytes += a.size;
        }
        break;
      case Allocation::Kind::Mapped: ++d.reclaimed.mapped_buffers; break;
      case Allocation::Kind::PinnedHost: ++d.reclaimed.host_allocations; break;
      case Allocation::Kind::ModuleGlobal: break;
    }
    // The memory has to go before true is returned, since erase_if then discards the record that
    // describes it.
    release_allocation(a);
    return true;
  });
}

}  // namespace

Context* make_primary_context(int ordinal) {
  auto made = std::make_unique<Context>();
  made->ordinal = ordinal;
  Context* context = made.get();
  driver().contexts.push_back(std::move(made));
  return context;
}

// The Context object itself stays in driver().contexts with destroyed set, so pointers to it
// remain valid and a reset can skip it.
void destroy_context(std::unique_lock<std::mutex>& lock, Context* context) {
  Driver& d = driver();
  Device& device = d.devices[static_cast<size_t>(context->ordinal)];
  if (device.primary == context) device.primary = nullptr;
  context->destroyed = true;  // from here on no call makes anything in it
  std::vector<std::shared_ptr<Stream>> draining = retire_streams(context);
  // Queued work runs to its end first (it may take the driver lock itself).
  lock.unlock();
  for (auto& s : draining) s->wait_all();
  // Drops these references to the streams while the driver lock is still released.
  draining.clear();
  lock.lock();
  // This must wait for the drain above, since queued work may still use the events, modules and
  // memory dropped from here on.
  drop_objects(context);
  free_allocations(context);
  // Pool memory goes with the context, so that stale addresses fault.
  device.pool.release_all();
}

}  // namespace subdrv
