// CudaSlice<T>: a typed device buffer bound to the stream it was allocated
// on, with a read and a write event (while event tracking is on) that order
// work across streams. The typed operations are thin templates here, so
// that code made for a caller's element types belongs to that caller's unit;
// the byte-level work is done by the non-template functions in `detail`.
//
// With memory tracking on and a limit set, an allocation that would pass
// the limit ends the process at once with status 82.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "nuvex/driver/safe/context.hpp"
#include "nuvex/optional_owner.hpp"

namespace nuvex {

namespace detail {

// A buffer's fields, in their fixed order; element size kept by the caller.
struct RawSlice {
  Share<CudaStream> stream;
  CUdeviceptr device_ptr = 0;
  size_t len = 0;
  OptionalOwner<CudaEvent> read_event;
  OptionalOwner<CudaEvent> write_event;
};

static_assert(HeldSafely<decltype(RawSlice::read_event)> &&
              HeldSafely<decltype(RawSlice::write_event)>);

DriverResult<RawSlice> allocate(const Share<CudaStream>& stream, size_t len, size_t element_size);
// Zero-fills the whole buffer on its own stream, as a write.
DriverResult<void> fill_zero(RawSlice& buffer, size_t element_size);
// Copies `count` elements from host memory into the buffer, as a write.
DriverResult<void> copy_from_host(RawSlice& buffer, const void* source, size_t count,
                                  size_t element_size);
// Copies the whole buffer into host memory on `stream`, as a read.
DriverResult<void> copy_to_host(const CudaStream& stream, const RawSlice& buffer, void* destination,
                                size_t element_size);
// Release steps; leaves `buffer` empty. Failures are parked.
void release(RawSlice& buffer, size_t element_size);

}  // namespace detail

template <class T>
class CudaSlice {
  static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                "device buffers hold plain values");

 public:
  explicit CudaSlice(detail::RawSlice raw) noexcept : raw_(std::move(raw)) {}
  CudaSlice(CudaSlice&& other) noexcept = default;
  CudaSlice& operator=(CudaSlice&& other) noexcept(false) {
    if (this != &other) {
      detail::release(raw_, sizeof(T));
      raw_ = std::move(other.raw_);
    }
    return *this;
  }
  ~CudaSlice() noexcept(false) { detail::release(raw_, sizeof(T)); }

  size_t len() const noexcept { return raw_.len; }
  size_t num_bytes() const noexcept { return raw_.len * sizeof(T); }
  CUdeviceptr device_ptr() const noexcept { return raw_.device_ptr; }
  const Share<CudaStream>& stream() const noexcept { return raw_.stream; }
  const OptionalOwner<CudaEvent>& read_event() const noexcept { return raw_.read_event; }
  const OptionalOwner<CudaEvent>& write_event() const noexcept { return raw_.write_event; }

  detail::RawSlice& raw() noexcept { return raw_; }
  const detail::RawSlice& raw() const noexcept { return raw_; }

 private:
  detail::RawSlice raw_;
};

// `len` elements with undefined contents.
template <class T>
DriverResult<CudaSlice<T>> alloc(const Share<CudaStream>& stream, size_t len) {
  auto raw = detail::allocate(stream, len, sizeof(T));
  if (!raw) return std::unexpected(raw.error());
  return CudaSlice<T>(std::move(*raw));
}

// `len` elements, every byte 0.
template <class T>
DriverResult<CudaSlice<T>> alloc_zeros(const Share<CudaStream>& stream, size_t len) {
  auto slice = alloc<T>(stream, len);
  if (!slice) return slice;
  if (auto filled = detail::fill_zero(slice->raw(), sizeof(T)); !filled) {
    return std::unexpected(filled.error());
  }
  return slice;
}

// A new buffer holding a copy of `host`; `host` may be reused on return.
template <class T>
DriverResult<CudaSlice<T>> memcpy_stod(const Share<CudaStream>& stream, std::span<const T> host) {
  auto slice = alloc<T>(stream, host.size());
  if (!slice) return slice;
  if (auto copied = detail::copy_from_host(slice->raw(), host.data(), host.size(), sizeof(T));
      !copied) {
    return std::unexpected(copied.error());
  }
  return slice;
}

// A host copy of `device`, complete on return.
template <class T>
DriverResult<std::vector<T>> memcpy_dtov(const Share<CudaStream>& stream,
                                         const CudaSlice<T>& device) {
  std::vector<T> host(device.len());
  if (auto copied = detail::copy_to_host(*stream, device.raw(), host.data(), sizeof(T)); !copied) {
    return std::unexpected(copied.error());
  }
  return host;
}

}  // namespace nuvex
