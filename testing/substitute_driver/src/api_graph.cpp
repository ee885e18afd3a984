// Stream capture into graphs, and graph launches. A captured graph is the
// list of operations queued during the capture, replayed in order on launch.
#include "calls.hpp"
#include "result_codes.hpp"
#include "state.hpp"
#include "submit.hpp"

using namespace subdrv;

// Records the operations of a stream as a Graph and replays them on launch. Beginning a capture
// hangs an empty Graph on the stream; ending it moves that Graph into driver().graphs,
// instantiating copies its nodes into a GraphExec, and launching submits those nodes to a stream
// one by one. Graph and executable handles are object addresses, looked up in the driver's tables
// before use, so an unknown one answers kInvalidHandle. Each call holds the driver mutex until it
// returns.
SUBDRV_EXPORT CUresult cuStreamBeginCapture_v2(CUstream stream, CUstreamCaptureMode mode) try {
  SUBDRV_CALL("cuStreamBeginCapture_v2", arg(stream), arg(static_cast<int>(mode)));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  if (s->is_null()) return call(kStreamCaptureUnsupported);  // the legacy stream cannot be captured
  const int m = static_cast<int>(mode);
  // The mode is only range-checked: 0, 1 and 2 all lead to the same capture.
  if (m < 0 || m > 2) return call(kInvalidValue);
  if (is_capturing(*s)) return call(kIllegalState);
  // Keeps the stream's context, which instantiation and destruction check later, and starts with
  // no nodes.
  s->capture = std::make_shared<Graph>(Graph{s->context(), {}});
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamEndCapture(CUstream stream, CUgraph* graph) try {
  SUBDRV_CALL("cuStreamEndCapture", arg(stream));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  if (graph == nullptr) return call(kInvalidValue);
  if (!is_capturing(*s)) return call(kIllegalState);
  // The contents move into a new object that the driver table will own, and the reset then drops
  // the emptied Graph from the stream.
  auto made = std::make_unique<Graph>(std::move(*s->capture));
  s->capture.reset();
  *graph = reinterpret_cast<CUgraph>(made.get());
  driver().graphs.emplace(made.get(), std::move(made));
  return call(kSuccess, arg(*graph));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamIsCapturing(CUstream stream, CUstreamCaptureStatus* status) try {
  SUBDRV_CALL("cuStreamIsCapturing", arg(stream));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  if (status == nullptr) return call(kInvalidValue);
  *status = static_cast<CUstreamCaptureStatus>(is_capturing(*s) ? 1 : 0);
  return call(kSuccess, is_capturing(*s) ? 1 : 0);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuGraphInstantiateWithFlags(CUgraphExec* exec, CUgraph graph, unsigned long long flags) try {
  SUBDRV_CALL("cuGraphInstantiateWithFlags", arg(graph), arg(flags));
  std::lock_guard lock(driver().mutex);
  Context* current = nullptr;
  if (int code = require_current_context(current)) return call(code);
  auto it = driver().graphs.find(reinterpret_cast<Graph*>(graph));
  if (it == driver().graphs.end()) return call(kInvalidHandle);
  if (int code = check_context(it->second->context)) return call(code);
  if (exec == nullptr) return call(kInvalidValue);
  // The nodes are copied, not shared with the Graph, so the executable keeps its list after
  // cuGraphDestroy and one graph can be instantiated several times.
  auto made = std::make_unique<GraphExec>(
      GraphExec{it->second->context, std::make_shared<const std::vector<Submitter>>(it->second->nodes)});
  *exec = reinterpret_cast<CUgraphExec>(made.get());
  driver().graph_execs.emplace(made.get(), std::move(made));
  return call(kSuccess, arg(*exec));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuGraphLaunch(CUgraphExec exec, CUstream stream) try {
  SUBDRV_CALL("cuGraphLaunch", arg(exec), arg(stream));
  std::lock_guard lock(driver().mutex);
  Context* current = nullptr;
  if (int code = require_current_context(current)) return call(code);
  auto it = driver().graph_execs.find(reinterpret_cast<GraphExec*>(exec));
  if (it == driver().graph_execs.end()) return call(kInvalidHandle);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  // An executable is tied to the context of its graph, so a stream of another context is refused
  // before any node is submitted.
  if (s->context() != it->second->context) return call(kInvalidHandle);
  // Vector order is replay order. The nodes are read through const and left in place, so the same
  // executable can be launched repeatedly.
  for (const Submitter& node : *it->second->nodes) submit(s, node);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuGraphDestroy(CUgraph graph) try {
  SUBDRV_CALL("cuGraphDestroy", arg(graph));
  std::lock_guard lock(driver().mutex);
  Context* current = nullptr;
  if (int code = require_current_context(current)) return call(code);
  auto it = driver().graphs.find(reinterpret_cast<Graph*>(graph));
  if (it == driver().graphs.end()) return call(kInvalidHandle);
  if (int code = check_context(it->second->context)) return call(code);
  driver().graphs.erase(it);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuGraphExecDestroy(CUgraphExec exec) try {
  SUBDRV_CALL("cuGraphExecDestroy", arg(exec));
  std::lock_guard lock(driver().mutex);
  Context* current = nullptr;
  if (int code = require_current_context(current)) return call(code);
  auto it = driver().graph_execs.find(reinterpret_cast<GraphExec*>(exec));
  if (it == driver().graph_execs.end()) return call(kInvalidHandle);
  if (int code = check_context(it->second->context)) return call(code);
  // Drops this executable's reference to its node list; the Graph it came from has its own vector
  // and is unaffected.
  driver().graph_execs.erase(it);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION
