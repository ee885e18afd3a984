// Initialisation, devices, primary contexts, the thread's current context and
// the profiler switch.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "context_lifetime.hpp"
#include "calls.hpp"
#include "result_codes.hpp"
#include "state.hpp"
#include "submit.hpp"

using namespace subdrv;

namespace {

// Flags may use the low eight bits; any bit above them makes the value invalid.
constexpr unsigned kKnownContextFlags = 0xFF;

// The low three bits choose the scheduling mode, and at most one of them may be set. So 0x0C
// passes, with mode 4, while 0x0B fails because its mode would be 3, and 0x100 fails on the mask.
bool valid_context_flags(unsigned flags) {
  const unsigned schedule = flags & 0x7u;
  return (flags & ~kKnownContextFlags) == 0 && (schedule == 0 || schedule == 1 || schedule == 2 || schedule == 4);
}

}  // namespace

SUBDRV_EXPORT CUresult cuInit(unsigned int flags) try {
  // Declares `call`, through which every return below passes its code and, where there is one, the
  // main value handed back. Only inputs are listed as arguments; out-pointers are left out of the
  // log. The other entry points follow the same pattern.
  SUBDRV_CALL("cuInit", arg(flags));
  std::lock_guard lock(driver().mutex);
  // Both refusals come before the flag is set, so a failed call never marks the driver
  // initialised. Calling again after success simply sets it again.
  if (flags != 0) return call(kInvalidValue);
  if (driver().device_count == 0) return call(kNoDevice);
  driver().initialized = true;
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDriverGetVersion(int* version) try {
  // Unlike the device queries, this does not ask for cuInit first.
  SUBDRV_CALL("cuDriverGetVersion");
  if (version == nullptr) return call(kInvalidValue);
  std::lock_guard lock(driver().mutex);
  *version = driver().driver_version;
  return call(kSuccess, static_cast<uint64_t>(*version));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDeviceGetCount(int* count) try {
  SUBDRV_CALL("cuDeviceGetCount");
  std::lock_guard lock(driver().mutex);
  // Initialisation is checked before the pointer, so a call with both problems reports the missing
  // cuInit.
  if (int code = require_initialized()) return call(code);
  if (count == nullptr) return call(kInvalidValue);
  *count = driver().device_count;
  return call(kSuccess, static_cast<uint64_t>(*count));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) try {
  SUBDRV_CALL("cuDeviceGet", arg(ordinal));
  std::lock_guard lock(driver().mutex);
  // Needed only as the lookup's output: the call validates the ordinal, and the device handle
  // returned is that same number.
  Device* found = nullptr;
  if (int code = device_from_ordinal(ordinal, found)) return call(code);
  if (device == nullptr) return call(kInvalidValue);
  *device = ordinal;
  return call(kSuccess, static_cast<uint64_t>(ordinal));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) try {
  SUBDRV_CALL("cuDeviceGetName", arg(length), arg(device));
  std::lock_guard lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  // Ruling out lengths below 1 keeps the subtraction further down from wrapping to a huge size.
  if (name == nullptr || length <= 0) return call(kInvalidValue);
  char text[64];
  std::snprintf(text, sizeof text, "Substitute CPU Device %d", device);
  // Keeps one byte for the terminator. A length of 8 copies the seven characters "Substit", and a
  // length of 1 yields an empty string.
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(length) - 1);
  std::memcpy(name, text, n);
  name[n] = '\0';
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

static CUresult get_uuid(Call& call, CUuuid* uuid, CUdevice device) {
  // Shared by both UUID entry points. Each creates its own Call and passes it in, so the log keeps
  // the name that was actually called.
  std::lock_guard lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  if (uuid == nullptr) return call(kInvalidValue);
  static constexpr char kStem[] = "subdrv-uuid-";  // 12 bytes, then the ordinal
  // Copies exactly 12 bytes, without the literal's terminator; the ordinal then fills bytes 12 to
  // 15 of the 16. Devices therefore differ only in those last four bytes, and a device's UUID is
  // the same on every query.
  std::memcpy(uuid->bytes, kStem, 12);
  const uint32_t ordinal = static_cast<uint32_t>(device);
  std::memcpy(uuid->bytes + 12, &ordinal, 4);
  return call(kSuccess);
}

SUBDRV_EXPORT CUresult cuDeviceGetUuid(CUuuid* uuid, CUdevice device) try {
  SUBDRV_CALL("cuDeviceGetUuid", arg(device));
  return get_uuid(call, uuid, device);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDeviceGetUuid_v2(CUuuid* uuid, CUdevice device) try {
  SUBDRV_CALL("cuDeviceGetUuid_v2", arg(device));
  return get_uuid(call, uuid, device);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice device) try {
  SUBDRV_CALL("cuDeviceTotalMem_v2", arg(device));
  std::lock_guard lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  if (bytes == nullptr) return call(kInvalidValue);
  *bytes = found->total_memory;
  return call(kSuccess, *bytes);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device) try {
  SUBDRV_CALL("cuDeviceGetAttribute", arg(static_cast<int>(attribute)), arg(device));
  std::lock_guard lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  const int index = static_cast<int>(attribute);
  // The range check has to precede the array access, as the attribute number is used directly as
  // the index. Number 0 is refused too.
  if (value == nullptr || index <= 0 || index >= kAttributeLimit) return call(kInvalidValue);
  *value = found->attributes[static_cast<size_t>(index)];
  // Widened through a signed type, so a negative attribute appears in the log sign-extended: -1
  // has all 64 bits set.
  return call(kSuccess, static_cast<uint64_t>(static_cast<int64_t>(*value)));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device) try {
  SUBDRV_CALL("cuDeviceComputeCapability", arg(device));
  std::lock_guard lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  // The two values come from the same attribute slots that cuDeviceGetAttribute reads, so a
  // capability changed through the control interface shows up in both.
  if (major == nullptr || minor == nullptr) return call(kInvalidValue);
  *major = found->attributes[75];
  *minor = found->attributes[76];
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* context, CUdevice device) try {
  SUBDRV_CALL("cuDevicePrimaryCtxRetain", arg(device));
  std::lock_guard lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  // Must come before the context is made and the retain counted: a refused call leaves nothing for
  // the caller to release.
  if (context == nullptr) return call(kInvalidValue);
  // The first retain after the context went makes a new one, with a new handle.
  if (found->primary == nullptr) found->primary = make_primary_context(device);
  // The count belongs to the device, not to the context, which is why it outlives a reset. After
  // two retains and a reset, a third retain makes a new context with a count of 3, and three
  // releases are needed to destroy it.
  ++found->primary_retains;
  *context = handle_of(found->primary);
  return call(kSuccess, arg(*context));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDevicePrimaryCtxRelease_v2(CUdevice device) try {
  SUBDRV_CALL("cuDevicePrimaryCtxRelease_v2", arg(device));
  // A unique_lock, because destroy_context takes the lock itself as an argument, which a
  // lock_guard could not provide.
  std::unique_lock lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  // Also keeps the unsigned use of the count sound: a release without a matching retain is refused
  // before the decrement.
  if (found->primary_retains == 0) return call(kInvalidContext);
  // No context is left to destroy when a reset took it and nothing retained it since.
  if (--found->primary_retains == 0 && found->primary != nullptr) destroy_context(lock, found->primary);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDevicePrimaryCtxReset_v2(CUdevice device) try {
  SUBDRV_CALL("cuDevicePrimaryCtxReset_v2", arg(device));
  std::unique_lock lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  // Destroyed at once whatever its retains, which still stand: each is
  // released later as usual.
  if (found->primary != nullptr) destroy_context(lock, found->primary);
  // Flags go back to 0 even when there was no context to destroy.
  found->primary_flags = 0;
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDevicePrimaryCtxGetState(CUdevice device, unsigned int* flags, int* active) try {
  SUBDRV_CALL("cuDevicePrimaryCtxGetState", arg(device));
  std::lock_guard lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  // Both outputs are required, and neither is written if one is missing.
  if (flags == nullptr || active == nullptr) return call(kInvalidValue);
  *flags = found->primary_flags;
  *active = found->primary != nullptr ? 1 : 0;
  // Active means that a context exists, not that retains are outstanding: after a reset it is 0
  // even while the count is above 0. Asking does not create a context.
  return call(kSuccess, static_cast<uint64_t>(*active));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDevicePrimaryCtxSetFlags_v2(CUdevice device, unsigned int flags) try {
  SUBDRV_CALL("cuDevicePrimaryCtxSetFlags_v2", arg(device), arg(flags));
  std::lock_guard lock(driver().mutex);
  Device* found = nullptr;
  if (int code = device_from_ordinal(device, found)) return call(code);
  if (!valid_context_flags(flags)) return call(kInvalidValue);
  // Stored on the device, so flags can be set before any context exists, and setting them does not
  // create one.
  found->primary_flags = flags;
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuCtxGetCurrent(CUcontext* context) try {
  SUBDRV_CALL("cuCtxGetCurrent");
  std::lock_guard lock(driver().mutex);
  // Only initialisation is required here; a thread without a current context is not turned away as
  // it is by cuCtxGetDevice.
  if (int code = require_initialized()) return call(code);
  if (context == nullptr) return call(kInvalidValue);
  *context = handle_of(current_context());
  return call(kSuccess, arg(*context));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuCtxSetCurrent(CUcontext context) try {
  SUBDRV_CALL("cuCtxSetCurrent", arg(context));
  std::lock_guard lock(driver().mutex);
  if (int code = require_initialized()) return call(code);
  Context* found = nullptr;
  // Null is a valid request and passes a null context on to set_current_context. Any other handle
  // has to resolve first, so an unknown one leaves the current context as it was.
  if (context != nullptr) {
    found = context_from_handle(context);
    if (found == nullptr) return call(kInvalidContext);
  }
  set_current_context(found);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context) try {
  SUBDRV_CALL("cuCtxPushCurrent_v2", arg(context));
  std::lock_guard lock(driver().mutex);
  if (int code = require_initialized()) return call(code);
  // There is no branch for null as in cuCtxSetCurrent: whatever is pushed has to resolve to a
  // context.
  Context* found = context_from_handle(context);
  if (found == nullptr) return call(kInvalidContext);
  // The back of the vector is the top of the stack, so a later pop uncovers the context that was
  // there before.
  context_stack().push_back(found);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) try {
  SUBDRV_CALL("cuCtxPopCurrent_v2");
  std::lock_guard lock(driver().mutex);
  if (int code = require_initialized()) return call(code);
  auto& stack = context_stack();
  if (stack.empty()) return call(kInvalidContext);
  // The out-pointer is optional here. The handle has to be read before the pop removes the entry.
  if (context != nullptr) *context = handle_of(stack.back());
  stack.pop_back();
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuCtxGetDevice(CUdevice* device) try {
  SUBDRV_CALL("cuCtxGetDevice");
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (device == nullptr) return call(kInvalidValue);
  *device = context->ordinal;
  return call(kSuccess, static_cast<uint64_t>(*device));
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuCtxSynchronize(void) try {
  SUBDRV_CALL("cuCtxSynchronize");
  Context* context = nullptr;
  {
    // The lock covers only the checks and is dropped at the end of this scope. Holding it through
    // the wait below would block every other entry point that takes the driver mutex until the
    // work had finished.
    std::lock_guard lock(driver().mutex);
    if (int code = require_current_context(context)) return call(code);
    // One capturing stream in this context is enough to refuse the wait; streams of other contexts
    // do not count.
    for (auto& [raw, s] : driver().streams) {
      if (s->context() == context && is_capturing(*s)) return call(kStreamCaptureUnsupported);
    }
    if (int code = refuse_wait_in_host_function()) return call(code);
  }
  synchronize_context(context);
  // Taken again after the wait, since the context's state is read under the mutex. Checking only
  // now lets the call report errors raised by work that was still queued when it began.
  std::lock_guard lock(driver().mutex);
  return call(check_context(context));  // a fault of the work waited for
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuCtxSetFlags(unsigned int flags) try {
  SUBDRV_CALL("cuCtxSetFlags", arg(flags));
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (!valid_context_flags(flags)) return call(kInvalidValue);
  // The current context's flags are kept on its device, in the field that
  // cuDevicePrimaryCtxSetFlags_v2 writes and cuDevicePrimaryCtxGetState reads, so a change through
  // one call is seen by the others.
  driver().devices[static_cast<size_t>(context->ordinal)].primary_flags = flags;
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuCtxGetFlags(unsigned int* flags) try {
  SUBDRV_CALL("cuCtxGetFlags");
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (flags == nullptr) return call(kInvalidValue);
  *flags = driver().devices[static_cast<size_t>(context->ordinal)].primary_flags;
  return call(kSuccess, *flags);
} SUBDRV_ANSWER_EXHAUSTION

// Profiling is of the current context.
SUBDRV_EXPORT CUresult cuProfilerStart(void) try {
  SUBDRV_CALL("cuProfilerStart");
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  // One switch for the whole driver and not a count: starting twice is the same as starting once,
  // and a single stop turns it off. The current context is required but not recorded.
  driver().profiling = true;
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuProfilerStop(void) try {
  SUBDRV_CALL("cuProfilerStop");
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  driver().profiling = false;
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION
