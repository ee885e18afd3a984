// Device memory imported from another API as an opaque file descriptor, and
// ranges of it mapped as device buffers.
#pragma once

#include <cstdint>

#include "nuvex/driver/safe/context.hpp"

namespace nuvex {

class MappedBuffer;

// Imported memory; the descriptor belongs to the driver once imported.
class ExternalMemory {
 public:
  ExternalMemory(Share<CudaContext> context, CUexternalMemory handle, uint64_t size,
                 int fd) noexcept
      : context_(std::move(context)), handle_(handle), size_(size), fd_(fd) {}
  ExternalMemory(ExternalMemory&& other) noexcept;
  ExternalMemory& operator=(ExternalMemory&&) = delete;
  // Binds for release and destroys the import; failures are parked.
  ~ExternalMemory() noexcept(false);

  // Maps bytes [start, end) (none when end < start); panics when a bound
  // passes the size.
  DriverResult<MappedBuffer> map_range(uint64_t start, uint64_t end) &&;
  DriverResult<MappedBuffer> map_all() &&;

  CUexternalMemory handle() const noexcept { return handle_; }
  uint64_t size() const noexcept { return size_; }
  int fd() const noexcept { return fd_; }

 private:
  Share<CudaContext> context_;
  CUexternalMemory handle_;
  uint64_t size_;
  int fd_;
};

// A mapped range of imported memory, with the event that work using it
// records and the default stream its release waits on.
class MappedBuffer {
 public:
  MappedBuffer(CUdeviceptr device_ptr, uint64_t len, CudaEvent event, Share<CudaStream> stream,
               ExternalMemory memory) noexcept
      : device_ptr_(device_ptr),
        len_(len),
        stream_(std::move(stream)),
        event_(std::move(event)),
        memory_(std::move(memory)) {}
  MappedBuffer(MappedBuffer&& other) noexcept;
  MappedBuffer& operator=(MappedBuffer&&) = delete;
  // Binds, waits for the event on the default stream, frees the mapping
  // (failures parked), then releases the memory, event and stream.
  ~MappedBuffer() noexcept(false);

  CUdeviceptr device_ptr() const noexcept { return device_ptr_; }
  uint64_t len() const noexcept { return len_; }
  const CudaEvent& event() const noexcept { return event_; }

 private:
  CUdeviceptr device_ptr_;
  uint64_t len_;
  // Declared so that they go in the order memory, event, stream.
  Share<CudaStream> stream_;
  CudaEvent event_;
  ExternalMemory memory_;
};

// Imports `fd` (owned by the call: closed on failure, the driver's on success).
DriverResult<ExternalMemory> import_external_memory(const Share<CudaContext>& context, int fd,
                                                    uint64_t size);

}  // namespace nuvex
