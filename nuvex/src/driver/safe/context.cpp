#include "nuvex/driver/safe/context.hpp"

#include "driver/safe/driver_call.hpp"
#include "nuvex/driver/result.hpp"

namespace nuvex {

using safe_detail::checked;
using safe_detail::code_of;
using safe_detail::driver_error;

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

CudaContext::~CudaContext() {
  bind_for_release();
  CUcontext handle = context_handle;
  context_handle = nullptr;
  if (handle != nullptr) {
    CUresult code = sys::cuDevicePrimaryCtxRelease_v2(device);
    if (code != CUDA_SUCCESS) park_error(driver_error(code));
  }
}

DriverResult<Share<CudaContext>> CudaContext::create(uint64_t ordinal) {
  if (auto initialised = checked(sys::cuInit(0)); !initialised) {
    return std::unexpected(initialised.error());
  }
  CUdevice device = 0;
  if (CUresult code = sys::cuDeviceGet(&device, static_cast<int32_t>(ordinal));
      code != CUDA_SUCCESS) {
    return std::unexpected(driver_error(code));
  }
  CUcontext handle = nullptr;
  if (CUresult code = sys::cuDevicePrimaryCtxRetain(&handle, device); code != CUDA_SUCCESS) {
    return std::unexpected(driver_error(code));
  }
  int pools_supported = 0;
  if (CUresult code = sys::cuDeviceGetAttribute(&pools_supported,
                                                CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, device);
      code != CUDA_SUCCESS) {
    // The primary context was retained above; nobody else would release it.
    sys::cuDevicePrimaryCtxRelease_v2(device);
    return std::unexpected(driver_error(code));
  }
  auto context = Share<CudaContext>::make_in_place(handle, ordinal, device, pools_supported > 0);
  if (auto bound = context->bind_to_thread(); !bound) {
    return std::unexpected(bound.error());  // the share's release frees the primary context
  }
  return context;
}

DriverResult<int32_t> CudaContext::device_count() {
  if (auto initialised = checked(sys::cuInit(0)); !initialised) {
    return std::unexpected(initialised.error());
  }
  int count = 0;
  return checked(sys::cuDeviceGetCount(&count), static_cast<int32_t>(count));
}

DriverResult<void> CudaContext::check_err() {
  uint32_t parked = pending_error.exchange(0, std::memory_order_relaxed);
  if (parked == 0) return {};
  return std::unexpected(driver_error(static_cast<CUresult>(parked)));
}

DriverResult<void> CudaContext::bind_to_thread() {
  if (auto parked = check_err(); !parked) return parked;
  CUcontext current = nullptr;
  if (CUresult code = sys::cuCtxGetCurrent(&current); code != CUDA_SUCCESS) {
    return std::unexpected(driver_error(code));
  }
  if (current != nullptr && current == context_handle) return {};
  return checked(sys::cuCtxSetCurrent(context_handle));
}

void CudaContext::park_error(DriverError error) {
  pending_error.store(static_cast<uint32_t>(code_of(error)), std::memory_order_relaxed);
}

void CudaContext::bind_for_release() {
  if (pending_error.load(std::memory_order_relaxed) != 0) return;
  if (auto bound = bind_to_thread(); !bound) park_error(bound.error());
}

DriverResult<std::string> CudaContext::name() {
  if (auto parked = check_err(); !parked) return std::unexpected(parked.error());
  return result::device::get_name(device);
}

DriverResult<CUuuid> CudaContext::uuid() {
  if (auto parked = check_err(); !parked) return std::unexpected(parked.error());
  CUuuid value{};
  return checked(sys::cuDeviceGetUuid(&value, device), value);
}

DriverResult<int32_t> CudaContext::attribute(CUdevice_attribute which) {
  if (auto parked = check_err(); !parked) return std::unexpected(parked.error());
  int value = 0;
  return checked(sys::cuDeviceGetAttribute(&value, which, device), static_cast<int32_t>(value));
}

DriverResult<void> CudaContext::synchronize() {
  if (auto bound = bind_to_thread(); !bound) return bound;
  return checked(sys::cuCtxSynchronize());
}

DriverResult<void> CudaContext::set_blocking_synchronize() {
  return set_flags(CU_CTX_SCHED_BLOCKING_SYNC);
}

DriverResult<void> CudaContext::set_flags(unsigned int flags) {
  if (auto bound = bind_to_thread(); !bound) return bound;
  return checked(sys::cuCtxSetFlags(flags));
}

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
    memory_limit.store(limit, std::memory_order_relaxed);
  }
  return *this;
}

uint64_t CudaContext::get_host_memory_usage() { return host_memory_used.read(); }

bool same_context(const Share<CudaContext>& a, const Share<CudaContext>& b) {
  if (a.block() == b.block()) return true;
  return a->device == b->device && a->context_handle == b->context_handle &&
         a->device_ordinal == b->device_ordinal;
}

// ---- Streams --------------------------------------------------------------

CudaStream::CudaStream(Share<CudaContext> context_, CUstream handle, bool fuel_check_)
    : context(std::move(context_)), stream_handle(handle), fuel_check(fuel_check_) {}

CudaStream::~CudaStream() {
  if (!context) return;
  context->bind_for_release();
  if (stream_handle != nullptr) {
    context->stream_count.fetch_sub(1, std::memory_order_relaxed);
    if (CUresult code = sys::cuStreamDestroy_v2(stream_handle); code != CUDA_SUCCESS) {
      context->park_error(driver_error(code));
    }
    stream_handle = nullptr;
  }
  context.reset();
}

DriverResult<void> CudaStream::synchronize() const {
  if (auto bound = context->bind_to_thread(); !bound) return bound;
  return checked(sys::cuStreamSynchronize(stream_handle));
}

DriverResult<void> CudaStream::wait(const CudaEvent& event) const {
  if (!same_context(context, event.context)) {
    return std::unexpected(driver_error(CUDA_ERROR_INVALID_CONTEXT));
  }
  if (auto bound = context->bind_to_thread(); !bound) return bound;
  return checked(sys::cuStreamWaitEvent(stream_handle, event.event_handle, 0));
}

DriverResult<CudaEvent> CudaStream::record_event(std::optional<CUevent_flags> flags) const {
  auto event = new_event(context, flags);
  if (!event) return event;
  if (auto recorded = event->record(*this); !recorded) {
    return std::unexpected(recorded.error());  // the new event is released here
  }
  return event;
}

DriverResult<void> CudaStream::join(const CudaStream& other) const {
  auto event = other.record_event();
  if (!event) return std::unexpected(event.error());
  return wait(*event);
}

DriverResult<void> CudaStream::begin_capture(CUstreamCaptureMode mode) const {
  if (auto bound = context->bind_to_thread(); !bound) return bound;
  return checked(sys::cuStreamBeginCapture_v2(stream_handle, mode));
}

DriverResult<CUstreamCaptureStatus> CudaStream::capture_status() const {
  if (auto bound = context->bind_to_thread(); !bound) return std::unexpected(bound.error());
  CUstreamCaptureStatus status = CU_STREAM_CAPTURE_STATUS_NONE;
  return checked(sys::cuStreamIsCapturing(stream_handle, &status), status);
}

DriverResult<Share<CudaStream>> new_stream(const Share<CudaContext>& context) {
  if (auto bound = context->bind_to_thread(); !bound) return std::unexpected(bound.error());
  uint64_t previous = context->stream_count.fetch_add(1, std::memory_order_relaxed);
  // A failure takes the increment back, so the context does not stay in
  // multi-stream mode for a stream that never existed.
  auto uncount = [&] { context->stream_count.fetch_sub(1, std::memory_order_relaxed); };
  if (previous == 0 && context->is_event_tracking()) {
    if (auto synced = context->synchronize(); !synced) {
      uncount();
      return std::unexpected(synced.error());
    }
  }
  CUstream handle = nullptr;
  if (CUresult code = sys::cuStreamCreate(&handle, CU_STREAM_NON_BLOCKING); code != CUDA_SUCCESS) {
    uncount();
    return std::unexpected(driver_error(code));
  }
  return Share<CudaStream>::make_in_place(context.clone(), handle, false);
}

Share<CudaStream> default_stream(const Share<CudaContext>& context) {
  return Share<CudaStream>::make_in_place(context.clone(), nullptr, false);
}

Share<CudaStream> fuel_check_stream(const Share<CudaContext>& context) {
  return Share<CudaStream>::make_in_place(context.clone(), nullptr, true);
}

DriverResult<Share<CudaStream>> fork(const Share<CudaStream>& stream) {
  const Share<CudaContext>& context = stream->context;
  if (auto bound = context->bind_to_thread(); !bound) return std::unexpected(bound.error());
  context->stream_count.fetch_add(1, std::memory_order_relaxed);
  CUstream handle = nullptr;
  if (CUresult code = sys::cuStreamCreate(&handle, CU_STREAM_NON_BLOCKING); code != CUDA_SUCCESS) {
    context->stream_count.fetch_sub(1, std::memory_order_relaxed);
    return std::unexpected(driver_error(code));
  }
  auto forked = Share<CudaStream>::make_in_place(context.clone(), handle, false);
  if (auto joined = forked->join(*stream); !joined) {
    return std::unexpected(joined.error());  // releasing `forked` uncounts it
  }
  return forked;
}

// ---- Events ---------------------------------------------------------------

CudaEvent::CudaEvent(CudaEvent&& other) noexcept
    : context(std::move(other.context)), event_handle(std::exchange(other.event_handle, nullptr)) {}

CudaEvent& CudaEvent::operator=(CudaEvent&& other) noexcept {
  if (this != &other) {
    release();
    context = std::move(other.context);
    event_handle = std::exchange(other.event_handle, nullptr);
  }
  return *this;
}

CudaEvent::~CudaEvent() { release(); }

void CudaEvent::release() noexcept {
  if (!context) return;
  context->bind_for_release();
  if (CUresult code = sys::cuEventDestroy_v2(event_handle); code != CUDA_SUCCESS) {
    context->park_error(driver_error(code));
  }
  event_handle = nullptr;
  context.reset();
}

DriverResult<void> CudaEvent::record(const CudaStream& stream) const {
  if (!same_context(context, stream.context)) {
    return std::unexpected(driver_error(CUDA_ERROR_INVALID_CONTEXT));
  }
  if (auto bound = context->bind_to_thread(); !bound) return bound;
  return checked(sys::cuEventRecord(event_handle, stream.stream_handle));
}

DriverResult<void> CudaEvent::synchronize() const {
  if (auto bound = context->bind_to_thread(); !bound) return bound;
  return checked(sys::cuEventSynchronize(event_handle));
}

DriverResult<float> CudaEvent::elapsed_ms(const CudaEvent& end) const {
  if (!same_context(context, end.context)) {
    return std::unexpected(driver_error(CUDA_ERROR_INVALID_CONTEXT));
  }
  if (auto bound = context->bind_to_thread(); !bound) return std::unexpected(bound.error());
  if (auto synced = synchronize(); !synced) return std::unexpected(synced.error());
  if (auto synced = end.synchronize(); !synced) return std::unexpected(synced.error());
  float milliseconds = 0.0f;
  return checked(sys::cuEventElapsedTime(&milliseconds, event_handle, end.event_handle),
                 milliseconds);
}

bool CudaEvent::is_complete() const { return sys::cuEventQuery(event_handle) == CUDA_SUCCESS; }

DriverResult<CudaEvent> new_event(const Share<CudaContext>& context,
                                  std::optional<CUevent_flags> flags) {
  if (auto bound = context->bind_to_thread(); !bound) return std::unexpected(bound.error());
  CUevent handle = nullptr;
  if (CUresult code = sys::cuEventCreate(&handle, flags.value_or(CU_EVENT_DISABLE_TIMING));
      code != CUDA_SUCCESS) {
    return std::unexpected(driver_error(code));
  }
  return CudaEvent(context.clone(), handle);
}

// ---- SyncOnDrop -----------------------------------------------------------

SyncOnDrop::SyncOnDrop(SyncOnDrop&& other) noexcept
    : kind_(other.kind_),
      event_(std::exchange(other.event_, nullptr)),
      stream_(std::exchange(other.stream_, nullptr)) {}

SyncOnDrop::~SyncOnDrop() {
  // Cleared before acting, so the action runs at most once.
  const CudaEvent* event = std::exchange(event_, nullptr);
  const CudaStream* stream = std::exchange(stream_, nullptr);
  if (stream == nullptr) return;
  DriverResult<void> outcome;
  if (kind_ == Kind::RecordEvent) {
    if (event == nullptr) return;
    outcome = event->record(*stream);
  } else {
    outcome = stream->synchronize();
  }
  if (!outcome) stream->context->park_error(outcome.error());
}

}  // namespace nuvex
