#include "nuvex/driver/safe/graph.hpp"

#include "driver/safe/return_on_error.hpp"
#include "nuvex/driver/result.hpp"

namespace nuvex {

CudaGraph::CudaGraph(CudaGraph&& other) noexcept
    : stream_(std::move(other.stream_)),
      graph_(std::exchange(other.graph_, nullptr)),
      exec_(std::exchange(other.exec_, nullptr)) {}

CudaGraph::~CudaGraph() noexcept(false) {
  if (!stream_) return;
  run_release_steps([this] {
    CudaContext& context = *stream_->context;
    context.park_failure(result::graph::exec_destroy(exec_));
    context.park_failure(result::graph::destroy(graph_));
  });
}

DriverResult<void> CudaGraph::launch() const {
  NUVEX_RETURN_IF_ERROR(stream_->context->bind_to_thread());
  return result::graph::launch(exec_, stream_->stream_handle);
}

DriverResult<std::optional<CudaGraph>> end_capture(const Share<CudaStream>& stream,
                                                   unsigned long long instantiate_flags) {
  NUVEX_RETURN_IF_ERROR(stream->context->bind_to_thread());
  auto graph = result::stream::end_capture(stream->stream_handle);
  if (!graph) return std::unexpected(graph.error());
  if (*graph == nullptr) return std::optional<CudaGraph>{};
  auto exec = result::graph::instantiate(*graph, instantiate_flags);
  if (!exec) {
    static_cast<void>(result::graph::destroy(*graph));  // nobody else holds it
    return std::unexpected(exec.error());
  }
  return std::optional<CudaGraph>(std::in_place, stream.clone(), *graph, *exec);
}

DriverResult<void> profiler_start() { return result::profiler::start(); }
DriverResult<void> profiler_stop() { return result::profiler::stop(); }

DriverResult<Profiler> Profiler::start() {
  NUVEX_RETURN_IF_ERROR(profiler_start());
  return Profiler();
}

Profiler::~Profiler() noexcept(false) {
  if (!active_) return;
  run_release_steps([] { static_cast<void>(result::profiler::stop()); });
}

}  // namespace nuvex
