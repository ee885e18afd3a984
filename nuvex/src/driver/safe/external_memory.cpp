#include "nuvex/driver/safe/external_memory.hpp"

#include <unistd.h>

#include <string>

#include "driver/safe/driver_call.hpp"
#include "nuvex/driver/result.hpp"
#include "runtime/panic.hpp"

namespace nuvex {

using safe_detail::driver_error;

DriverResult<ExternalMemory> import_external_memory(const Share<CudaContext>& context, int fd,
                                                    uint64_t size) {
  if (auto bound = context->bind_to_thread(); !bound) {
    close(fd);
    return std::unexpected(bound.error());
  }
  auto handle = result::external_memory::import_external_memory_opaque_fd(fd, size);
  if (!handle) {
    close(fd);
    return std::unexpected(handle.error());
  }
  return ExternalMemory(context.clone(), *handle, size, fd);
}

ExternalMemory::ExternalMemory(ExternalMemory&& other) noexcept
    : context_(std::move(other.context_)),
      handle_(std::exchange(other.handle_, nullptr)),
      size_(other.size_),
      fd_(std::exchange(other.fd_, -1)) {}

ExternalMemory::~ExternalMemory() {
  if (!context_) return;
  context_->bind_for_release();
  if (CUresult code = sys::cuDestroyExternalMemory(handle_); code != CUDA_SUCCESS) {
    context_->park_error(driver_error(code));
  }
}

DriverResult<MappedBuffer> ExternalMemory::map_range(uint64_t start, uint64_t end) && {
  if (start > size_) rt::panic_assert_failed("start <= self.size");
  if (end > size_) rt::panic_assert_failed("end <= self.size");
  ExternalMemory memory = std::move(*this);  // consumed whatever happens
  const uint64_t len = end < start ? 0 : end - start;
  CUDA_EXTERNAL_MEMORY_BUFFER_DESC description{};
  description.offset = start;
  description.size = len;
  description.flags = 0;
  CUdeviceptr address = 0;
  if (CUresult code = sys::cuExternalMemoryGetMappedBuffer(&address, memory.handle_, &description);
      code != CUDA_SUCCESS) {
    return std::unexpected(driver_error(code));
  }
  auto event = new_event(memory.context_);
  if (!event) {
    // The mapping has no owner yet; give it back before the import goes.
    if (CUresult code = sys::cuMemFree_v2(address); code != CUDA_SUCCESS) {
      memory.context_->park_error(driver_error(code));
    }
    return std::unexpected(event.error());
  }
  Share<CudaStream> stream = default_stream(memory.context_);
  return MappedBuffer(address, len, std::move(*event), std::move(stream), std::move(memory));
}

DriverResult<MappedBuffer> ExternalMemory::map_all() && {
  const uint64_t size = size_;
  return std::move(*this).map_range(0, size);
}

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : device_ptr_(std::exchange(other.device_ptr_, 0)),
      len_(other.len_),
      stream_(std::move(other.stream_)),
      event_(std::move(other.event_)),
      memory_(std::move(other.memory_)) {}

MappedBuffer::~MappedBuffer() {
  if (!stream_) return;
  CudaContext& context = *stream_->context;
  context.bind_for_release();
  // Waited on directly: a bind would take a parked error and skip the wait,
  // and the mapping would go while work may still use it.
  if (CUresult code = sys::cuStreamWaitEvent(stream_->stream_handle, event_.event_handle, 0);
      code != CUDA_SUCCESS) {
    context.park_error(driver_error(code));
  }
  if (CUresult code = sys::cuMemFree_v2(device_ptr_); code != CUDA_SUCCESS) {
    context.park_error(driver_error(code));
  }
}

}  // namespace nuvex
