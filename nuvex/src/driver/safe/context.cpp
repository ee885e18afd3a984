/*
 * Manages CUDA contexts, streams and events through shared ownership: a stream or event holds a
 * share of its CudaContext, so the primary context outlives them. Operations that depend on the
 * current context begin with bind_to_thread(), which first reports any parked error and then makes
 * the context current. A destructor has no result to return, so it parks a driver failure in
 * pending_error for a later check_err() to pick up. stream_count follows the streams created here
 * and decides whether the context is in multi-stream mode.
 */
#include "nuvex/driver/safe/context.hpp"

#include <utility>

#include "nuvex/driver/result.hpp"
#include "nuvex/try.hpp"

namespace nuvex {

// Takes over one retain of the primary context, which the destructor gives back, so the caller
// must not release it as well.
CudaContext::CudaContext(CUcontext handle, uint64_t ordinal, CUdevice device_, bool async_alloc)
    : context_handle(handle),
      device_ordinal(ordinal),
      stream_count(0),
      memory_limit(0),
      device(device_),
      pending_error(0),
      event_tracking(true),
      memory_tracking(false),
      async_alloc_supported(async_alloc) {}

CudaContext::~CudaContext() noexcept(false) {
  // Binding comes first because make_current() needs context_handle, which the exchange below
  // clears.
  bind_for_release();
  if (std::exchange(context_handle, nullptr) != nullptr) {
    park_failure(result::primary_ctx::release(device));
  }
}

DriverResult<Share<CudaContext>> CudaContext::create(uint64_t ordinal) {
  NUVEX_RETURN_IF_ERROR(result::init());
  const CUdevice device = NUVEX_TRY(result::device::get(static_cast<int32_t>(ordinal)));
  const CUcontext handle = NUVEX_TRY(result::primary_ctx::retain(device));
  auto pools_supported =
      result::device::get_attribute(device, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED);
  // The primary context was retained above; nobody else would release it.
  if (!pools_supported) static_cast<void>(result::primary_ctx::release(device));
  // Unwrapped after the release above, so that an early return here leaves no retain behind.
  const int32_t pools = NUVEX_TRY(std::move(pools_supported));
  auto context = Share<CudaContext>::make_in_place(handle, ordinal, device, pools > 0);
  // On failure the share's release frees the primary context.
  NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
  return context;
}

DriverResult<int32_t> CudaContext::device_count() {
  NUVEX_RETURN_IF_ERROR(result::init());
  return result::device::get_count();
}

// The exchange takes and clears the error in one step, so a parked failure is reported to one
// caller even when threads race. 0 can mean "nothing parked" because it is the value of
// CUDA_SUCCESS.
DriverResult<void> CudaContext::check_err() {
  uint32_t parked = pending_error.exchange(0, std::memory_order_relaxed);
  if (parked == 0) return {};
  return std::unexpected(DriverError{static_cast<CUresult>(parked)});
}

// A parked error ends the call before the context is made current, so the caller's own operation
// is not attempted. The error is then cleared, and a retry gets past this check unless another was
// parked meanwhile.
DriverResult<void> CudaContext::bind_to_thread() {
  NUVEX_RETURN_IF_ERROR(check_err());
  return make_current();
}

DriverResult<void> CudaContext::make_current() {
  const std::optional<CUcontext> current = NUVEX_TRY(result::ctx::get_current());
  // An empty optional is unequal to the handle, so a thread without a context goes on to
  // set_current().
  if (current == context_handle) return {};
  return result::ctx::set_current(context_handle);
}

// Overwrites what is parked, so the latest failure wins, while park_error_unless_parked() keeps
// the earlier one. With code 1 parked and 999 arriving, this leaves 999 and the other leaves 1.
void CudaContext::park_error(DriverError error) {
  pending_error.store(static_cast<uint32_t>(error.code), std::memory_order_relaxed);
}

void CudaContext::park_failure(const DriverResult<void>& outcome) {
  if (!outcome) park_error(outcome.error());
}

void CudaContext::park_error_unless_parked(DriverError error) {
  uint32_t none = 0;
  pending_error.compare_exchange_strong(none, static_cast<uint32_t>(error.code),
                                        std::memory_order_relaxed);
}

void CudaContext::bind_for_release() {
  // Made current even while an error is parked: the release's calls act on
  // whatever context is current on this thread, possibly none or another.
  if (auto bound = make_current(); !bound) park_error_unless_parked(bound.error());
}

void CudaContext::park_library_release_failure() {
  park_error_unless_parked(DriverError{CUDA_ERROR_UNKNOWN});
}

// This query, like uuid() and attribute(), names the device itself, so it needs no current context
// and checks for a parked error without binding.
DriverResult<std::string> CudaContext::name() {
  NUVEX_RETURN_IF_ERROR(check_err());
  return result::device::get_name(device);
}

DriverResult<CUuuid> CudaContext::uuid() {
  NUVEX_RETURN_IF_ERROR(check_err());
  return result::device::get_uuid(device);
}

DriverResult<int32_t> CudaContext::attribute(CUdevice_attribute which) {
  NUVEX_RETURN_IF_ERROR(check_err());
  return result::device::get_attribute(device, which);
}

DriverResult<void> CudaContext::synchronize() {
  NUVEX_RETURN_IF_ERROR(bind_to_thread());
  return result::ctx::synchronize();
}

DriverResult<void> CudaContext::set_blocking_synchronize() {
  return set_flags(CU_CTX_SCHED_BLOCKING_SYNC);
}

DriverResult<void> CudaContext::set_flags(unsigned int flags) {
  NUVEX_RETURN_IF_ERROR(bind_to_thread());
  return result::ctx::set_flags(flags);
}

// Streams from default_stream() and fuel_check_stream() are not counted, so using them alone
// leaves this false.
bool CudaContext::is_in_multi_stream_mode() const {
  return stream_count.load(std::memory_order_relaxed) != 0;
}
bool CudaContext::is_event_tracking() const {
  return event_tracking.load(std::memory_order_relaxed);
}
void CudaContext::enable_event_tracking() { event_tracking.store(true, std::memory_order_relaxed); }
void CudaContext::disable_event_tracking() {
  event_tracking.store(false, std::memory_order_relaxed);
}
bool CudaContext::is_memory_tracking() const {
  return memory_tracking.load(std::memory_order_relaxed);
}

CudaContext& CudaContext::enable_memory_tracking(uint64_t limit) {
  // Flag before limit: a racing allocation may count without testing a limit,
  // never test a limit it then fails to count.
  if (!memory_tracking.exchange(true, std::memory_order_relaxed)) {
    // Reached only by the call that switches tracking on: enabling with 100 and then again with
    // 200 keeps the limit at 100.
    memory_limit.store(limit, std::memory_order_relaxed);
  }
  return *this;
}

uint64_t CudaContext::get_host_memory_usage() { return host_memory_used.read(); }

// Two create() calls for one ordinal give separate CudaContext objects around the same primary
// context. Comparing the share blocks alone would treat them as different, so the handle, device
// and ordinal decide.
bool same_context(const Share<CudaContext>& a, const Share<CudaContext>& b) {
  if (a.block() == b.block()) return true;
  return a->device == b->device && a->context_handle == b->context_handle &&
         a->device_ordinal == b->device_ordinal;
}

// ---- Streams --------------------------------------------------------------

CudaStream::CudaStream(Share<CudaContext> context_, CUstream handle, bool fuel_check_)
    : context(std::move(context_)), stream_handle(handle), fuel_check(fuel_check_) {}

CudaStream::~CudaStream() noexcept(false) {
  if (!context) return;
  context->bind_for_release();
  // A null handle means the driver's default stream, which was neither counted nor created here,
  // so there is nothing to undo.
  if (stream_handle != nullptr) {
    context->stream_count.fetch_sub(1, std::memory_order_relaxed);
    context->park_failure(result::stream::destroy(std::exchange(stream_handle, nullptr)));
  }
  // Dropped after the stream is destroyed: this may be the last share, and its release gives back
  // the primary context.
  context.reset();
}

DriverResult<void> CudaStream::synchronize() const {
  NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
  return result::stream::synchronize(stream_handle);
}

// Makes the stream wait, not the host. The context check comes before binding, so a mismatch
// leaves a parked error in place for the next call.
DriverResult<void> CudaStream::wait(const CudaEvent& event) const {
  if (!same_context(context, event.context())) {
    return std::unexpected(DriverError{CUDA_ERROR_INVALID_CONTEXT});
  }
  NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
  return result::stream::wait_event(stream_handle, event.event_handle(), 0);
}

DriverResult<CudaEvent> CudaStream::record_event(std::optional<CUevent_flags> flags) const {
  CudaEvent event = NUVEX_TRY(new_event(context, flags));
  NUVEX_RETURN_IF_ERROR(event.record(*this));  // on failure the new event is released here
  return event;
}

// Covers the work submitted to `other` so far, not what follows. The temporary event may go at
// return, because the wait is already queued and the driver puts off freeing an event still in
// use.
DriverResult<void> CudaStream::join(const CudaStream& other) const {
  const CudaEvent event = NUVEX_TRY(other.record_event());
  return wait(event);
}

DriverResult<void> CudaStream::begin_capture(CUstreamCaptureMode mode) const {
  NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
  return result::stream::begin_capture(stream_handle, mode);
}

DriverResult<CUstreamCaptureStatus> CudaStream::capture_status() const {
  NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
  return result::stream::is_capturing(stream_handle);
}

namespace {

// Whether the first counted stream waits for the context's work first.
enum class FirstStream { synchronises_while_event_tracking, never_synchronises };

// Binds, counts a new stream and creates it (non-blocking). A failure takes
// the count back, so the context does not stay in multi-stream mode for a
// stream that never existed.
DriverResult<Share<CudaStream>> new_counted_stream(const Share<CudaContext>& context,
                                                   FirstStream first) {
  NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
  // Counted before the stream exists, so that of several racing callers just one sees a previous
  // count of 0.
  const uint64_t previous = context->stream_count.fetch_add(1, std::memory_order_relaxed);
  // Inside a lambda, a failed synchronize() returns from the lambda alone, and the count is still
  // taken back below.
  auto created = [&]() -> DriverResult<CUstream> {
    // Going from 0 to 1 with event tracking on waits for the work already in the context, so that
    // earlier work cannot overlap with the new stream.
    if (first == FirstStream::synchronises_while_event_tracking && previous == 0 &&
        context->is_event_tracking()) {
      NUVEX_RETURN_IF_ERROR(context->synchronize());
    }
    return result::stream::create(CU_STREAM_NON_BLOCKING);
  }();
  if (!created) context->stream_count.fetch_sub(1, std::memory_order_relaxed);
  const CUstream handle = NUVEX_TRY(std::move(created));
  return Share<CudaStream>::make_in_place(context.clone(), handle, false);
}

}  // namespace

DriverResult<Share<CudaStream>> new_stream(const Share<CudaContext>& context) {
  return new_counted_stream(context, FirstStream::synchronises_while_event_tracking);
}

Share<CudaStream> default_stream(const Share<CudaContext>& context) {
  return Share<CudaStream>::make_in_place(context.clone(), nullptr, false);
}

Share<CudaStream> fuel_check_stream(const Share<CudaContext>& context) {
  return Share<CudaStream>::make_in_place(context.clone(), nullptr, true);
}

// Skips the context-wide wait: the join orders the fork after work already in `stream`, and after
// no other stream.
DriverResult<Share<CudaStream>> fork(const Share<CudaStream>& stream) {
  Share<CudaStream> forked =
      NUVEX_TRY(new_counted_stream(stream->context, FirstStream::never_synchronises));
  // On failure releasing `forked` destroys and uncounts it.
  NUVEX_RETURN_IF_ERROR(forked->join(*stream));
  return forked;
}

// ---- Events ---------------------------------------------------------------

void EventTraits::release(const Share<CudaContext>& context, CUevent event) {
  // Bound first because the release may run on a thread where another context, or none, is
  // current.
  context->bind_for_release();
  context->park_failure(result::event::destroy(event));
}

// Marks the point after the work submitted to the stream so far; recording again moves the event
// to the new point.
DriverResult<void> CudaEvent::record(const CudaStream& stream) const {
  if (!same_context(context(), stream.context)) {
    return std::unexpected(DriverError{CUDA_ERROR_INVALID_CONTEXT});
  }
  NUVEX_RETURN_IF_ERROR(context()->bind_to_thread());
  return result::event::record(event_handle(), stream.stream_handle);
}

DriverResult<void> CudaEvent::synchronize() const {
  NUVEX_RETURN_IF_ERROR(context()->bind_to_thread());
  return result::event::synchronize(event_handle());
}

// Waits for both events, since the driver answers CUDA_ERROR_NOT_READY while one is pending.
// Events made without explicit flags have timing disabled and make the query fail, so both need
// flags that allow timing.
DriverResult<float> CudaEvent::elapsed_ms(const CudaEvent& end) const {
  if (!same_context(context(), end.context())) {
    return std::unexpected(DriverError{CUDA_ERROR_INVALID_CONTEXT});
  }
  NUVEX_RETURN_IF_ERROR(context()->bind_to_thread());
  NUVEX_RETURN_IF_ERROR(synchronize());
  NUVEX_RETURN_IF_ERROR(end.synchronize());
  return result::event::elapsed(event_handle(), end.event_handle());
}

// Neither waits nor binds. Any failed query reads as false, so false covers other errors as well
// as CUDA_ERROR_NOT_READY.
bool CudaEvent::is_complete() const { return result::event::query(event_handle()).has_value(); }

DriverResult<CudaEvent> new_event(const Share<CudaContext>& context,
                                  std::optional<CUevent_flags> flags) {
  NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
  const CUevent handle = NUVEX_TRY(result::event::create(flags.value_or(CU_EVENT_DISABLE_TIMING)));
  return CudaEvent(context.clone(), handle);
}

// ---- SyncOnDrop -----------------------------------------------------------

SyncOnDrop::SyncOnDrop(SyncOnDrop&& other) noexcept
    : kind_(other.kind_),
      event_(std::exchange(other.event_, nullptr)),
      stream_(std::exchange(other.stream_, nullptr)) {}

SyncOnDrop::~SyncOnDrop() noexcept(false) {
  // Cleared before acting, so the action runs at most once.
  const CudaEvent* event = std::exchange(event_, nullptr);
  const CudaStream* stream = std::exchange(stream_, nullptr);
  // True for a moved-from guard, whose duty went to the new object along with the pointers.
  if (stream == nullptr) return;
  // This kind has nothing to do without an event; the other kind needs none and waits for the
  // stream.
  if (kind_ == Kind::RecordEvent && event == nullptr) return;
  run_release_steps([&] {
    // The event and stream are borrowed pointers, so both must still be alive here. A failure is
    // parked in the context and shows up at its next check_err().
    stream->context->park_failure(kind_ == Kind::RecordEvent ? event->record(*stream)
                                                             : stream->synchronize());
  });
}

}  // namespace nuvex
