#include "nuvex/driver/safe/external_memory.hpp"

#include <unistd.h>

#include <string>

#include "nuvex/driver/result.hpp"
#include "runtime/panic.hpp"

namespace nuvex {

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

ExternalMemory::~ExternalMemory() noexcept(false) {
  if (!context_) return;
  run_release_steps([this] {
    context_->bind_for_release();
    context_->park_failure(result::external_memory::destroy_external_memory(handle_));
  });
}

DriverResult<MappedBuffer> ExternalMemory::map_range(uint64_t start, uint64_t end) && {
  if (start > size_) rt::panic_assert_failed("start <= self.size");
  if (end > size_) rt::panic_assert_failed("end <= self.size");
  ExternalMemory memory = std::move(*this);  // consumed whatever happens
  const uint64_t len = end < start ? 0 : end - start;
  auto address = result::external_memory::get_mapped_buffer(memory.handle_, start, len);
  if (!address) return std::unexpected(address.error());
  auto event = new_event(memory.context_);
  if (!event) {
    // The mapping has no owner yet; give it back before the import goes.
    memory.context_->park_failure(result::memory_free(*address));
    return std::unexpected(event.error());
  }
  Share<CudaStream> stream = default_stream(memory.context_);
  return MappedBuffer(*address, len, std::move(*event), std::move(stream), std::move(memory));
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

MappedBuffer::~MappedBuffer() noexcept(false) {
  if (!stream_) return;
  run_release_steps([this] {
    CudaContext& context = *stream_->context;
    context.bind_for_release();
    // Waited on directly: a bind would take a parked error and skip the wait,
    // and the mapping would go while work may still use it.
    context.park_failure(
        result::stream::wait_event(stream_->stream_handle, event_.event_handle, 0));
    context.park_failure(result::memory_free(device_ptr_));
  });
}

}  // namespace nuvex
