/*
 * Turns work captured on a stream into an owned graph that can be launched repeatedly, and
 * controls the driver's profiler. end_capture ends the capture and instantiates it. The owner it
 * returns holds a share of the stream, on which launch replays the graph.
 */
#include "nuvex/driver/safe/graph.hpp"

#include "nuvex/driver/result.hpp"
#include "nuvex/try.hpp"

namespace nuvex {

void GraphTraits::release(const Share<CudaStream>& stream, Handle graph) {
  CudaContext& context = *stream->context;
  // Parking each failure lets the second destroy run even when the first fails.
  context.park_failure(result::graph::exec_destroy(graph.exec));
  context.park_failure(result::graph::destroy(graph.graph));
}

DriverResult<void> CudaGraph::launch() const {
  const CudaStream& stream = *graph_.owner();
  NUVEX_RETURN_IF_ERROR(stream.context->bind_to_thread());
  return result::graph::launch(exec(), stream.stream_handle);
}

DriverResult<OptionalOwner<CudaGraph>> end_capture(const Share<CudaStream>& stream,
                                                   unsigned long long instantiate_flags) {
  NUVEX_RETURN_IF_ERROR(stream->context->bind_to_thread());
  const CUgraph graph = NUVEX_TRY(result::stream::end_capture(stream->stream_handle));
  // No graph is a success with an empty owner, so callers check for both.
  if (graph == nullptr) return OptionalOwner<CudaGraph>{};
  auto instantiated = result::graph::instantiate(graph, instantiate_flags);
  if (!instantiated) static_cast<void>(result::graph::destroy(graph));  // nobody else holds it
  const CUgraphExec exec = NUVEX_TRY(std::move(instantiated));
  return OptionalOwner<CudaGraph>(std::in_place, stream.clone(), graph, exec);
}

DriverResult<void> profiler_start() { return result::profiler::start(); }
DriverResult<void> profiler_stop() { return result::profiler::stop(); }

DriverResult<Profiler> Profiler::start() {
  NUVEX_RETURN_IF_ERROR(profiler_start());
  return Profiler();
}

// A release has no caller to tell, so a failed stop is dropped.
void ProfilingTraits::release(bool) { static_cast<void>(result::profiler::stop()); }

}  // namespace nuvex
