// Streams, host functions on streams, and events.
#include <algorithm>

#include "calls.hpp"
#include "result_codes.hpp"
#include "state.hpp"
#include "submit.hpp"

using namespace subdrv;

namespace {

// The only flag bit create_stream accepts: flags 0 and 1 pass, while 2 leaves 2 & ~1 = 2 and gives
// kInvalidValue.
constexpr unsigned kStreamNonBlocking = 1;
// Accepted and stored with the event, but the waits below run the same way with or without it.
constexpr unsigned kEventBlockingSync = 1;
constexpr unsigned kEventDisableTiming = 2;
constexpr unsigned kEventInterprocess = 4;

// A handle is the address of its Event, but here it only serves as a map key and is never
// dereferenced, so a null or stale handle gives nullptr. The caller must hold the driver mutex for
// as long as it uses the result, since cuEventDestroy_v2 frees the Event.
Event* find_event(CUevent handle) {
  auto it = driver().events.find(reinterpret_cast<Event*>(handle));
  return it == driver().events.end() ? nullptr : it->second.get();
}

// The live event of a handle, for a call made with a current context; the
// event's own context must be usable too.
int resolve_event(CUevent handle, Event*& out) {
  Context* current = nullptr;
  if (int code = require_current_context(current)) return code;
  out = find_event(handle);
  if (out == nullptr) return kInvalidHandle;
  // By now out is set even if the context is unusable, so callers must go by the code and not by
  // out.
  return check_context(out->context);
}

CUresult create_stream(Call& call, CUstream* stream, unsigned flags) {
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (stream == nullptr || (flags & ~kStreamNonBlocking) != 0) return call(kInvalidValue);
  reap_retired_streams();
  auto made = std::make_shared<Stream>(context, flags, false);
  if (made->is_blocking()) {
    // cuStreamQuery walks this list under the submit mutex, so changes to it need that mutex too.
    // It is taken after the driver mutex, here as in cuStreamDestroy_v2 and cuStreamQuery; the
    // reverse order could deadlock.
    std::lock_guard submit_lock(context->submit_mutex);
    context->blocking_streams.push_back(made);
  }
  driver().streams.emplace(made.get(), made);
  *stream = reinterpret_cast<CUstream>(made.get());
  return call(kSuccess, arg(*stream));
}

// Queues a no-op in stream order and hands back its sequence number, so that
// waiting for it covers everything the stream (and, for the null stream, the
// blocking streams) had queued.
uint64_t fence(Stream& stream) { return enqueue_ordered(stream, [] {}); }

}  // namespace

SUBDRV_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int flags) try {
  SUBDRV_CALL("cuStreamCreate", arg(flags));
  return create_stream(call, stream, flags);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamCreateWithPriority(CUstream* stream, unsigned int flags, int priority) try {
  SUBDRV_CALL("cuStreamCreateWithPriority", arg(flags), arg(priority));
  return create_stream(call, stream, flags);  // priorities do not change CPU scheduling here
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) try {
  SUBDRV_CALL("cuStreamDestroy_v2", arg(stream));
  std::lock_guard lock(driver().mutex);
  Context* current = nullptr;
  if (int code = require_current_context(current)) return call(code);
  auto it = driver().streams.find(reinterpret_cast<Stream*>(stream));
  if (it == driver().streams.end()) return call(kInvalidHandle);
  if (int code = check_context(it->second->context())) return call(code);
  // Ownership is taken before the erase, which would otherwise drop the map's reference while the
  // steps below still need the stream.
  std::shared_ptr<Stream> s = std::move(it->second);
  driver().streams.erase(it);
  if (s->is_blocking()) {
    Context* context = s->context();
    std::lock_guard submit_lock(context->submit_mutex);
    std::erase(context->blocking_streams, s);
  }
  // Queued work still runs; the stream's resources go once it has.
  s->capture.reset();
  s->close();
  driver().retired_streams.push_back(std::move(s));
  reap_retired_streams();
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamSynchronize(CUstream stream) try {
  SUBDRV_CALL("cuStreamSynchronize", arg(stream));
  // Declared outside the block so that the reference outlives the lock: another thread may destroy
  // the stream during the wait.
  std::shared_ptr<Stream> s;
  uint64_t until = 0;
  {
    std::lock_guard lock(driver().mutex);
    if (int code = resolve_stream(stream, s)) return call(code);
    if (is_capturing(*s)) return call(kStreamCaptureUnsupported);
    // A host function runs as work of a stream, so one that waited for its own stream would wait
    // for its own end.
    if (int code = refuse_wait_in_host_function()) return call(code);
    // The null stream's own tail does not cover the blocking streams, so it needs a fence; another
    // stream has only its own queue to finish.
    until = s->is_null() ? fence(*s) : s->tail();
  }
  s->wait(until);
  std::lock_guard lock(driver().mutex);
  return call(check_context(s->context()));  // a fault of the work waited for
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamQuery(CUstream stream) try {
  SUBDRV_CALL("cuStreamQuery", arg(stream));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  if (is_capturing(*s)) return call(kStreamCaptureUnsupported);
  bool done = s->completed(s->tail());
  // No fence is queued for a mere query, so the blocking streams are asked one by one: if the null
  // stream's own queue is done but one of theirs is not, the answer is kNotReady.
  if (s->is_null()) {
    std::lock_guard submit_lock(s->context()->submit_mutex);
    for (auto& other : s->context()->blocking_streams) done = done && other->completed(other->tail());
  }
  return call(done ? kSuccess : kNotReady);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamGetFlags(CUstream stream, unsigned int* flags) try {
  SUBDRV_CALL("cuStreamGetFlags", arg(stream));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  // Checked after the handle, so a bad stream together with a null pointer reports the stream.
  if (flags == nullptr) return call(kInvalidValue);
  *flags = s->flags();
  return call(kSuccess, *flags);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamGetCtx(CUstream stream, CUcontext* context) try {
  SUBDRV_CALL("cuStreamGetCtx", arg(stream));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  if (context == nullptr) return call(kInvalidValue);
  *context = handle_of(s->context());
  return call(kSuccess, arg(*context));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuStreamWaitEvent(CUstream stream, CUevent event, unsigned int flags) try {
  SUBDRV_CALL("cuStreamWaitEvent", arg(stream), arg(event), arg(flags));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  Event* e = nullptr;
  if (int code = resolve_event(event, e)) return call(code);
  if (flags > 1) return call(kInvalidValue);
  // The slot is captured rather than the Event, which cuEventDestroy_v2 may free before the work
  // has run. An event never recorded has no marker in its slot, so nothing is queued and the call
  // still succeeds.
  submit(s, [slot = e->slot](Stream& target) {
    // The wait is for the record made last before this point, as on a device.
    if (std::shared_ptr<Marker> marker = slot->last) {
      // Lets work queued here later count as ordered after the recorded work, which the lifetime
      // checks on stream-ordered memory look at.
      target.clock.merge(slot->clock);
      // Holds the marker itself, so recording the event again puts a new marker in the slot
      // without changing what this wait is for.
      enqueue_ordered(target, [marker] { marker->wait(); });
    }
  });
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuLaunchHostFunc(CUstream stream, CUhostFn function, void* user_data) try {
  SUBDRV_CALL("cuLaunchHostFunc", arg(stream), arg(function), arg(user_data));
  std::lock_guard lock(driver().mutex);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  if (function == nullptr) return call(kInvalidValue);
  submit(s, [function, user_data](Stream& target) {
    // Only the pointer is carried along: what user_data points to must stay valid until the stream
    // reaches the function.
    enqueue_ordered(target, [function, user_data] { function(user_data); });
  });
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuEventCreate(CUevent* event, unsigned int flags) try {
  SUBDRV_CALL("cuEventCreate", arg(flags));
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  const unsigned known = kEventBlockingSync | kEventDisableTiming | kEventInterprocess;
  // The three known bits add up to 7, so 8 is refused here. Of the rest, 4 alone fails the next
  // check and 6 (4 + 2) passes it.
  if (event == nullptr || (flags & ~known) != 0) return call(kInvalidValue);
  // Interprocess events must not time, as the driver demands.
  if ((flags & kEventInterprocess) != 0 && (flags & kEventDisableTiming) == 0) return call(kInvalidValue);
  auto made = std::make_unique<Event>(Event{context, flags});
  *event = reinterpret_cast<CUevent>(made.get());
  // Using made.get() beside std::move(made) is fine: the cast moves nothing, and ownership passes
  // only inside emplace.
  driver().events.emplace(made.get(), std::move(made));
  return call(kSuccess, arg(*event));
} SUBDRV_ANSWER_EXHAUSTION

static CUresult record_event(Call& call, CUevent event, CUstream stream, unsigned flags) {
  std::lock_guard lock(driver().mutex);
  Event* e = nullptr;
  if (int code = resolve_event(event, e)) return call(code);
  std::shared_ptr<Stream> s;
  if (int code = resolve_stream(stream, s)) return call(code);
  // An event can be recorded only on a stream of the context it was created in.
  if (s->context() != e->context) return call(kInvalidHandle);
  if (flags > 1) return call(kInvalidValue);
  submit(s, [slot = e->slot](Stream& target) {
    // A new marker for each record, so waits that took the earlier one still end with the earlier
    // work.
    auto marker = std::make_shared<Marker>();
    enqueue_ordered(target, [marker] { marker->complete(); });
    // Published once queued: a marker that no work completes would hold
    // every later wait on the event for ever.
    slot->last = marker;
    slot->clock = target.clock;
  });
  return call(kSuccess);
}

SUBDRV_EXPORT CUresult cuEventRecord(CUevent event, CUstream stream) try {
  SUBDRV_CALL("cuEventRecord", arg(event), arg(stream));
  return record_event(call, event, stream, 0);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuEventRecordWithFlags(CUevent event, CUstream stream, unsigned int flags) try {
  SUBDRV_CALL("cuEventRecordWithFlags", arg(event), arg(stream), arg(flags));
  return record_event(call, event, stream, flags);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuEventQuery(CUevent event) try {
  SUBDRV_CALL("cuEventQuery", arg(event));
  std::lock_guard lock(driver().mutex);
  Event* e = nullptr;
  if (int code = resolve_event(event, e)) return call(code);
  // No marker means the event was never recorded, which counts as complete.
  const auto& marker = e->slot->last;
  return call(marker == nullptr || marker->is_done() ? kSuccess : kNotReady);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuEventSynchronize(CUevent event) try {
  SUBDRV_CALL("cuEventSynchronize", arg(event));
  // Copied out under the mutex because the Event may be destroyed or recorded again during the
  // wait. The wait is for the latest record at the time of the call; without one it ends at once.
  std::shared_ptr<Marker> marker;
  Context* context = nullptr;
  {
    std::lock_guard lock(driver().mutex);
    Event* e = nullptr;
    if (int code = resolve_event(event, e)) return call(code);
    if (int code = refuse_wait_in_host_function()) return call(code);
    marker = e->slot->last;
    context = e->context;
  }
  if (marker) marker->wait();
  std::lock_guard lock(driver().mutex);
  return call(check_context(context));  // a fault of the work waited for
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuEventElapsedTime(float* milliseconds, CUevent start, CUevent end) try {
  SUBDRV_CALL("cuEventElapsedTime", arg(start), arg(end));
  std::lock_guard lock(driver().mutex);
  Event* first = nullptr;
  Event* second = nullptr;
  if (int code = resolve_event(start, first)) return call(code);
  if (int code = resolve_event(end, second)) return call(code);
  if (milliseconds == nullptr) return call(kInvalidValue);
  // The flags are joined with OR, so one event with timing disabled is enough to refuse the pair.
  if (((first->flags | second->flags) & kEventDisableTiming) != 0) return call(kInvalidHandle);
  const auto& a = first->slot->last;
  const auto& b = second->slot->last;
  if (a == nullptr || b == nullptr) return call(kInvalidHandle);
  // Events never recorded were refused above; recorded but pending ones give kNotReady, so the
  // caller can ask again.
  if (!a->is_done() || !b->is_done()) return call(kNotReady);
  // The signed cast lets an end before the start come out negative: start 5,000,000 and end
  // 2,000,000 give -3,000,000 ns, so -3.0 ms.
  const double ns = static_cast<double>(static_cast<int64_t>(b->nanoseconds - a->nanoseconds));
  *milliseconds = static_cast<float>(ns / 1e6);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuEventDestroy_v2(CUevent event) try {
  SUBDRV_CALL("cuEventDestroy_v2", arg(event));
  std::lock_guard lock(driver().mutex);
  Event* e = nullptr;
  if (int code = resolve_event(event, e)) return call(code);
  driver().events.erase(e);  // pending records complete on their own
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION
