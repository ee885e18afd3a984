/*
 * Imports memory behind a file descriptor, maps ranges of it as device buffers and gives both
 * back. An import yields an ExternalMemory; map_range consumes it and moves it into the
 * MappedBuffer, so the import stays held while its mapping is in use. Failures during a release
 * have no caller to go to and are parked on the context.
 */
#include "nuvex/driver/safe/external_memory.hpp"

#include <unistd.h>

#include <string>

#include "nuvex/driver/result.hpp"
#include "nuvex/try.hpp"
#include "errors/panic.hpp"

namespace nuvex {

DriverResult<ExternalMemory> import_external_memory(const Share<CudaContext>& context, int fd,
                                                    uint64_t size) {
  auto imported = [&]() -> DriverResult<CUexternalMemory> {
    NUVEX_RETURN_IF_ERROR(context->bind_to_thread());
    return result::external_memory::import_external_memory_opaque_fd(fd, size);
  }();
  // The lambda gathers a bind failure and an import failure alike, so that no early return can
  // skip this close. After a success the descriptor goes to the ExternalMemory instead.
  if (!imported) close(fd);
  const CUexternalMemory handle = NUVEX_TRY(std::move(imported));
  return ExternalMemory(context.clone(), handle, size, fd);
}

void ExternalMemoryTraits::release(const Share<CudaContext>& context, CUexternalMemory memory) {
  context->bind_for_release();
  context->park_failure(result::external_memory::destroy_external_memory(memory));
}

DriverResult<MappedBuffer> ExternalMemory::map_range(uint64_t start, uint64_t end) && {
  if (start > size_) rt::panic_assert_failed("start <= self.size");
  if (end > size_) rt::panic_assert_failed("end <= self.size");
  ExternalMemory memory = std::move(*this);  // consumed whatever happens
  // A reversed range counts as empty: start 8 and end 4 give length 0, where the plain unsigned
  // difference would wrap to a huge value.
  const uint64_t len = end < start ? 0 : end - start;
  const Share<CudaContext>& context = memory.memory_.owner();
  const CUdeviceptr address =
      NUVEX_TRY(result::external_memory::get_mapped_buffer(memory.handle(), start, len));
  auto event = new_event(context);
  // The mapping has no owner yet; give it back before the import goes.
  if (!event) context->park_failure(result::memory_free(address));
  CudaEvent mapping_event = NUVEX_TRY(std::move(event));
  Share<CudaStream> stream = default_stream(context);
  return MappedBuffer(address, len, std::move(mapping_event), std::move(stream), std::move(memory));
}

DriverResult<MappedBuffer> ExternalMemory::map_all() && {
  const uint64_t size = size_;
  return std::move(*this).map_range(0, size);
}

void MappingTraits::release(const Owner& owner, CUdeviceptr mapping) {
  CudaContext& context = *owner.stream->context;
  context.bind_for_release();
  // Waited on directly: a bind would take a parked error and skip the wait,
  // and the mapping would go while work may still use it.
  context.park_failure(
      result::stream::wait_event(owner.stream->stream_handle, owner.event.event_handle(), 0));
  context.park_failure(result::memory_free(mapping));
}

}  // namespace nuvex
