// The owning objects at the core of the GPU layer: CudaContext (a device's
// primary context with its counters and parked error), CudaStream, CudaEvent
// and the SyncOnDrop guard. CudaContext and CudaStream live in shared blocks
// that the host creates too, so their layouts are fixed (checked below).
//
// Every operation that issues driver work first binds the context to the
// calling thread, which takes the parked error first. Failures that have no
// caller to go to (releases, deferred actions) are parked in the context.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "nuvex/driver/error.hpp"
#include "nuvex/driver/safe/rw_locked_u64.hpp"
#include "nuvex/driver/types.hpp"
#include "nuvex/release_steps.hpp"
#include "nuvex/share.hpp"
#include "nuvex/unique_handle.hpp"

namespace nuvex {

class CudaEvent;

struct CudaContext {
  CUcontext context_handle;
  uint64_t device_ordinal;
  std::atomic<uint64_t> stream_count;
  std::atomic<uint64_t> memory_limit;
  RwLockedU64 device_memory_used;
  RwLockedU64 host_memory_used;
  CUdevice device;
  std::atomic<uint32_t> pending_error;
  std::atomic<bool> event_tracking;
  std::atomic<bool> memory_tracking;
  bool async_alloc_supported;

  // A fresh record: no streams, no limit, counters 0, event tracking on,
  // memory tracking off.
  CudaContext(CUcontext handle, uint64_t ordinal, CUdevice device, bool async_alloc_supported);
  CudaContext(const CudaContext&) = delete;
  CudaContext& operator=(const CudaContext&) = delete;
  // Release steps: bind for release, release the primary context. Failures
  // are parked and never reported; a panic (no driver to bind) goes on.
  ~CudaContext() noexcept(false);

  // Retains the primary context of device `ordinal` and makes it current.
  static DriverResult<Share<CudaContext>> create(uint64_t ordinal);
  static DriverResult<int32_t> device_count();

  // Takes the parked error, if any (exactly one caller gets it).
  DriverResult<void> check_err();
  // check_err, then make_current.
  DriverResult<void> bind_to_thread();
  // Makes this context current on the calling thread unless it already is;
  // the parked error is not looked at.
  DriverResult<void> make_current();
  // Parks `error` for the next binding operation (a later one overwrites).
  void park_error(DriverError error);
  // Parks the error of a failed step that has no caller to report to.
  void park_failure(const DriverResult<void>& outcome);
  // Parks `error` only when nothing is parked yet.
  void park_error_unless_parked(DriverError error);
  // The release-time bind: makes the context current without taking the
  // parked error; a failure is parked unless an error already is.
  void bind_for_release();
  // Parks the failed release of another CUDA library's handle (cuBLAS,
  // cuBLASLt). The slot holds driver codes, which the host reads too, and a
  // library status is none: it is parked as CUDA_ERROR_UNKNOWN, and only
  // when no driver failure, which says more, is parked already.
  void park_library_release_failure();

  DriverResult<std::string> name();
  DriverResult<CUuuid> uuid();
  DriverResult<int32_t> attribute(CUdevice_attribute attribute);
  DriverResult<void> synchronize();
  DriverResult<void> set_blocking_synchronize();
  DriverResult<void> set_flags(unsigned int flags);

  bool is_in_multi_stream_mode() const;
  bool is_event_tracking() const;
  void enable_event_tracking();
  void disable_event_tracking();
  bool is_memory_tracking() const;

  // Turns device-memory counting on with `limit` bytes (0 = none); the first
  // call wins, later ones change nothing.
  CudaContext& enable_memory_tracking(uint64_t limit);
  uint64_t get_host_memory_usage();
};

static_assert(std::is_standard_layout_v<CudaContext>);
static_assert(offsetof(CudaContext, context_handle) == 0);
static_assert(offsetof(CudaContext, device_ordinal) == 8);
static_assert(offsetof(CudaContext, stream_count) == 16);
static_assert(offsetof(CudaContext, memory_limit) == 24);
static_assert(offsetof(CudaContext, device_memory_used) == 32);
static_assert(offsetof(CudaContext, host_memory_used) == 56);
static_assert(offsetof(CudaContext, device) == 80);
static_assert(offsetof(CudaContext, pending_error) == 84);
static_assert(offsetof(CudaContext, event_tracking) == 88);
static_assert(offsetof(CudaContext, memory_tracking) == 89);
static_assert(offsetof(CudaContext, async_alloc_supported) == 90);
static_assert(sizeof(CudaContext) == 96 && alignof(CudaContext) == 8);
static_assert(sizeof(SharedBlock<CudaContext>) == 112);

// Two shares denote the same context when they share a block or agree on
// device, handle and ordinal.
bool same_context(const Share<CudaContext>& a, const Share<CudaContext>& b);

struct CudaStream {
  Share<CudaContext> context;
  CUstream stream_handle;  // null: the context's default stream
  bool fuel_check;         // launches on this stream run the fuel check

  CudaStream(Share<CudaContext> context, CUstream handle, bool fuel_check);
  CudaStream(const CudaStream&) = delete;
  CudaStream& operator=(const CudaStream&) = delete;
  // Release steps: bind for release, destroy an own driver stream and
  // uncount it, release the context share.
  ~CudaStream() noexcept(false);

  DriverResult<void> synchronize() const;
  DriverResult<void> wait(const CudaEvent& event) const;
  // A new event (flags, or timing disabled) recorded on this stream.
  DriverResult<CudaEvent> record_event(std::optional<CUevent_flags> flags = std::nullopt) const;
  // Makes this stream wait for everything queued on `other` so far.
  DriverResult<void> join(const CudaStream& other) const;

  DriverResult<void> begin_capture(CUstreamCaptureMode mode) const;
  DriverResult<CUstreamCaptureStatus> capture_status() const;
};

static_assert(std::is_standard_layout_v<CudaStream>);
static_assert(offsetof(CudaStream, context) == 0);
static_assert(offsetof(CudaStream, stream_handle) == 8);
static_assert(offsetof(CudaStream, fuel_check) == 16);
static_assert(sizeof(CudaStream) == 24);
static_assert(sizeof(SharedBlock<CudaStream>) == 40);

// Release steps of an event: bind for release, destroy (a failure is
// parked), then the context share goes.
struct EventTraits {
  using Handle = CUevent;
  using Owner = Share<CudaContext>;
  static constexpr Handle null = nullptr;
  static void release(const Share<CudaContext>& context, CUevent event);
};

// A driver event with the context it was made in. Owned by one holder,
// moved, never shared.
class CudaEvent {
 public:
  CudaEvent(Share<CudaContext> context, CUevent handle) noexcept
      : event_(std::move(context), handle) {}

  const Share<CudaContext>& context() const noexcept { return event_.owner(); }
  CUevent event_handle() const noexcept { return event_.get(); }

  DriverResult<void> record(const CudaStream& stream) const;
  DriverResult<void> synchronize() const;
  // Milliseconds from this event to `end`, after both have completed.
  DriverResult<float> elapsed_ms(const CudaEvent& end) const;
  // True when the recorded work is done; pending work and failures read false.
  bool is_complete() const;

 private:
  UniqueHandle<EventTraits> event_;
};

// A deferred record or stream synchronisation, run once when the guard is
// dropped; its failure is parked in the stream's context.
class SyncOnDrop {
 public:
  enum class Kind { RecordEvent, SyncStream };

  static SyncOnDrop record_event(const CudaEvent* event, const CudaStream& stream) noexcept {
    return SyncOnDrop(Kind::RecordEvent, event, &stream);
  }
  static SyncOnDrop sync_stream(const CudaStream* stream) noexcept {
    return SyncOnDrop(Kind::SyncStream, nullptr, stream);
  }

  SyncOnDrop(SyncOnDrop&& other) noexcept;
  SyncOnDrop(const SyncOnDrop&) = delete;
  SyncOnDrop& operator=(const SyncOnDrop&) = delete;
  SyncOnDrop& operator=(SyncOnDrop&&) = delete;
  ~SyncOnDrop() noexcept(false);

 private:
  SyncOnDrop(Kind kind, const CudaEvent* event, const CudaStream* stream) noexcept
      : kind_(kind), event_(event), stream_(stream) {}

  Kind kind_;
  const CudaEvent* event_;
  const CudaStream* stream_;
};

// Context operations that make new shares.
DriverResult<CudaEvent> new_event(const Share<CudaContext>& context,
                                  std::optional<CUevent_flags> flags = std::nullopt);
DriverResult<Share<CudaStream>> new_stream(const Share<CudaContext>& context);
Share<CudaStream> default_stream(const Share<CudaContext>& context);
Share<CudaStream> fuel_check_stream(const Share<CudaContext>& context);
// A new counted stream that first waits for all work queued on `stream`.
DriverResult<Share<CudaStream>> fork(const Share<CudaStream>& stream);

}  // namespace nuvex
