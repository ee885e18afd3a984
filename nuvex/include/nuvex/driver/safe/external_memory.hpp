// Device memory imported from another API as an opaque file descriptor, and
// ranges of it mapped as device buffers.
#pragma once

#include <cstdint>

#include "nuvex/driver/safe/context.hpp"
#include "nuvex/unique_handle.hpp"

namespace nuvex {

class MappedBuffer;

// Releasing an import binds for release and destroys it; failures are
// parked. The context share goes after it.
struct ExternalMemoryTraits {
  using Handle = CUexternalMemory;
  using Owner = Share<CudaContext>;
  static constexpr Handle null = nullptr;
  static void release(const Share<CudaContext>& context, CUexternalMemory memory);
};

// Imported memory; the descriptor belongs to the driver once imported.
class ExternalMemory {
 public:
  ExternalMemory(Share<CudaContext> context, CUexternalMemory handle, uint64_t size,
                 int fd) noexcept
      : memory_(std::move(context), handle), size_(size), fd_(fd) {}

  // Maps bytes [start, end) (none when end < start); panics when a bound
  // passes the size.
  DriverResult<MappedBuffer> map_range(uint64_t start, uint64_t end) &&;
  DriverResult<MappedBuffer> map_all() &&;

  CUexternalMemory handle() const noexcept { return memory_.get(); }
  uint64_t size() const noexcept { return size_; }
  int fd() const noexcept { return fd_; }

 private:
  UniqueHandle<ExternalMemoryTraits> memory_;
  uint64_t size_;
  int fd_;
};

// Releasing a mapping binds, waits for its event on the default stream and
// frees it (failures parked); then the memory, event and stream go.
struct MappingTraits {
  struct Owner {
    // Declared so that they go in the order memory, event, stream.
    Share<CudaStream> stream;
    CudaEvent event;
    ExternalMemory memory;
  };
  using Handle = CUdeviceptr;
  static constexpr Handle null = 0;
  static void release(const Owner& owner, CUdeviceptr mapping);
};

// A mapped range of imported memory, with the event that work using it
// records and the default stream its release waits on.
class MappedBuffer {
 public:
  MappedBuffer(CUdeviceptr device_ptr, uint64_t len, CudaEvent event, Share<CudaStream> stream,
               ExternalMemory memory) noexcept
      : mapping_(MappingTraits::Owner{std::move(stream), std::move(event), std::move(memory)},
                 device_ptr),
        len_(len) {}

  CUdeviceptr device_ptr() const noexcept { return mapping_.get(); }
  uint64_t len() const noexcept { return len_; }
  const CudaEvent& event() const noexcept { return mapping_.owner().event; }

 private:
  UniqueHandle<MappingTraits> mapping_;
  uint64_t len_;
};

// Imports `fd` (owned by the call: closed on failure, the driver's on success).
DriverResult<ExternalMemory> import_external_memory(const Share<CudaContext>& context, int fd,
                                                    uint64_t size);

}  // namespace nuvex
