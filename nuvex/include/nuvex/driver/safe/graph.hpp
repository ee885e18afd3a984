// Captured graphs (record a stream's work once, replay it) and the profiler
// switch with its guard.
#pragma once

#include <optional>

#include "nuvex/driver/safe/context.hpp"

namespace nuvex {

// An instantiated graph captured from a stream, replayed on that stream.
class CudaGraph {
 public:
  CudaGraph(Share<CudaStream> stream, CUgraph graph, CUgraphExec exec) noexcept
      : stream_(std::move(stream)), graph_(graph), exec_(exec) {}
  CudaGraph(CudaGraph&& other) noexcept;
  CudaGraph& operator=(CudaGraph&&) = delete;
  // Destroys the executable graph, then the graph, without binding; failures
  // are parked in the stream's context.
  ~CudaGraph() noexcept(false);

  DriverResult<void> launch() const;
  CUgraph graph() const noexcept { return graph_; }
  CUgraphExec exec() const noexcept { return exec_; }

 private:
  Share<CudaStream> stream_;
  CUgraph graph_;
  CUgraphExec exec_;
};

// Ends a capture begun with CudaStream::begin_capture; nothing when the
// driver produced no graph.
DriverResult<std::optional<CudaGraph>> end_capture(const Share<CudaStream>& stream,
                                                   unsigned long long instantiate_flags = 0);

DriverResult<void> profiler_start();
DriverResult<void> profiler_stop();

// Profiling on while the guard lives; stopping ignores the driver's answer.
class Profiler {
 public:
  static DriverResult<Profiler> start();
  Profiler(Profiler&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  Profiler& operator=(Profiler&&) = delete;
  ~Profiler() noexcept(false);

 private:
  Profiler() noexcept = default;
  bool active_ = true;
};

}  // namespace nuvex
