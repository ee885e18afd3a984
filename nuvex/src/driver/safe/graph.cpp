#include "nuvex/driver/safe/graph.hpp"

#include "driver/safe/driver_call.hpp"

namespace nuvex {

using safe_detail::checked;
using safe_detail::driver_error;

CudaGraph::CudaGraph(CudaGraph&& other) noexcept
    : stream_(std::move(other.stream_)),
      graph_(std::exchange(other.graph_, nullptr)),
      exec_(std::exchange(other.exec_, nullptr)) {}

CudaGraph::~CudaGraph() {
  if (!stream_) return;
  CudaContext& context = *stream_->context;
  if (CUresult code = sys::cuGraphExecDestroy(exec_); code != CUDA_SUCCESS) {
    context.park_error(driver_error(code));
  }
  if (CUresult code = sys::cuGraphDestroy(graph_); code != CUDA_SUCCESS) {
    context.park_error(driver_error(code));
  }
}

DriverResult<void> CudaGraph::launch() const {
  if (auto bound = stream_->context->bind_to_thread(); !bound) return bound;
  return checked(sys::cuGraphLaunch(exec_, stream_->stream_handle));
}

DriverResult<std::optional<CudaGraph>> end_capture(const Share<CudaStream>& stream,
                                                   unsigned long long instantiate_flags) {
  if (auto bound = stream->context->bind_to_thread(); !bound) {
    return std::unexpected(bound.error());
  }
  CUgraph graph = nullptr;
  if (CUresult code = sys::cuStreamEndCapture(stream->stream_handle, &graph);
      code != CUDA_SUCCESS) {
    return std::unexpected(driver_error(code));
  }
  if (graph == nullptr) return std::optional<CudaGraph>{};
  CUgraphExec exec = nullptr;
  if (CUresult code = sys::cuGraphInstantiateWithFlags(&exec, graph, instantiate_flags);
      code != CUDA_SUCCESS) {
    sys::cuGraphDestroy(graph);  // nobody else holds it
    return std::unexpected(driver_error(code));
  }
  return std::optional<CudaGraph>(std::in_place, stream.clone(), graph, exec);
}

DriverResult<void> profiler_start() { return checked(sys::cuProfilerStart()); }
DriverResult<void> profiler_stop() { return checked(sys::cuProfilerStop()); }

DriverResult<Profiler> Profiler::start() {
  if (auto started = profiler_start(); !started) return std::unexpected(started.error());
  return Profiler();
}

Profiler::~Profiler() {
  if (active_) static_cast<void>(sys::cuProfilerStop());
}

}  // namespace nuvex
