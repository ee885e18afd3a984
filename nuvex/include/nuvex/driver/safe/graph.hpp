// Captured graphs (record a stream's work once, replay it) and the profiler
// switch with its guard.
#pragma once

#include "nuvex/driver/safe/context.hpp"
#include "nuvex/optional_owner.hpp"
#include "nuvex/unique_handle.hpp"

namespace nuvex {

// A captured graph and its executable form go together: the executable
// graph is destroyed, then the graph, without binding; failures are parked
// in the stream's context.
struct GraphTraits {
  struct Handle {
    CUgraph graph;
    CUgraphExec exec;
    friend bool operator==(const Handle&, const Handle&) = default;
  };
  using Owner = Share<CudaStream>;
  static constexpr Handle null{nullptr, nullptr};
  static void release(const Share<CudaStream>& stream, Handle graph);
};

// An instantiated graph captured from a stream, replayed on that stream.
class CudaGraph {
 public:
  CudaGraph(Share<CudaStream> stream, CUgraph graph, CUgraphExec exec) noexcept
      : graph_(std::move(stream), {graph, exec}) {}

  DriverResult<void> launch() const;
  CUgraph graph() const noexcept { return graph_.get().graph; }
  CUgraphExec exec() const noexcept { return graph_.get().exec; }

 private:
  UniqueHandle<GraphTraits> graph_;
};

// Ends a capture begun with CudaStream::begin_capture; nothing when the
// driver produced no graph.
DriverResult<OptionalOwner<CudaGraph>> end_capture(const Share<CudaStream>& stream,
                                                   unsigned long long instantiate_flags = 0);

DriverResult<void> profiler_start();
DriverResult<void> profiler_stop();

// Whether profiling is on; stopping ignores the driver's answer.
struct ProfilingTraits {
  using Handle = bool;
  static constexpr Handle null = false;
  static void release(bool profiling);
};

// Profiling on while the guard lives.
class Profiler {
 public:
  static DriverResult<Profiler> start();

 private:
  Profiler() noexcept : profiling_(true) {}

  UniqueHandle<ProfilingTraits> profiling_;
};

}  // namespace nuvex
