// External memory imported from an opaque file descriptor; mapped buffers are
// mappings of the file, so the importer and the "device" share its bytes.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "calls.hpp"
#include "result_codes.hpp"
#include "state.hpp"

using namespace subdrv;

namespace {
// Imports a file descriptor as an ExternalMemory owned by the driver, maps ranges of it as Mapped
// entries in the allocation table, and finally closes it. The handle given out is the object's
// address, which later calls look up in external_memories before touching it. Each call holds the
// driver mutex throughout and needs a current context. Import comes first, then any number of
// mappings; destroying the import leaves those mappings in place.
constexpr int kHandleTypeOpaqueFd = 1;
constexpr unsigned kDedicated = 1;
}  // namespace

SUBDRV_EXPORT CUresult cuImportExternalMemory(CUexternalMemory* memory,
                                              const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc) try {
  SUBDRV_CALL("cuImportExternalMemory", arg(desc), desc ? arg(static_cast<int>(desc->type)) : 0,
              desc ? arg(desc->handle.fd) : 0, desc ? arg(desc->size) : 0);
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  if (memory == nullptr || desc == nullptr || desc->size == 0 || (desc->flags & ~kDedicated) != 0) {
    return call(kInvalidValue);
  }
  if (static_cast<int>(desc->type) != kHandleTypeOpaqueFd) return call(kNotSupported);
  struct stat info {};
  // fstat doubles as a check that the descriptor is open. A refused import does not close it, so
  // it still belongs to the caller.
  if (::fstat(desc->handle.fd, &info) != 0) return call(kInvalidValue);
  // Mapping past the end of a file would fault on first touch.
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) < desc->size) return call(kInvalidValue);
  auto made = std::make_unique<ExternalMemory>(ExternalMemory{context, desc->handle.fd, desc->size});
  *memory = reinterpret_cast<CUexternalMemory>(made.get());
  // The key can be read from made in the same call because emplace takes both arguments by
  // reference; ownership moves only inside it.
  driver().external_memories.emplace(made.get(), std::move(made));
  return call(kSuccess, arg(*memory));  // the driver owns the descriptor now
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* pointer, CUexternalMemory memory,
                                                       const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* desc) try {
  SUBDRV_CALL("cuExternalMemoryGetMappedBuffer", arg(memory), desc ? arg(desc->offset) : 0,
              desc ? arg(desc->size) : 0);
  std::lock_guard lock(driver().mutex);
  Context* context = nullptr;
  if (int code = require_current_context(context)) return call(code);
  auto it = driver().external_memories.find(reinterpret_cast<ExternalMemory*>(memory));
  if (it == driver().external_memories.end()) return call(kInvalidHandle);
  const ExternalMemory& external = *it->second;
  if (int code = check_context(external.context)) return call(code);
  // offset is compared first so that the subtraction cannot wrap. With an external size of 8192
  // and an offset of 6000, a size up to 2192 passes.
  if (pointer == nullptr || desc == nullptr || desc->size == 0 || desc->flags != 0 ||
      desc->offset > external.size || desc->size > external.size - desc->offset) {
    return call(kInvalidValue);
  }
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // mmap accepts only page-aligned file offsets, so the mapping starts at the page boundary below.
  // With 4096-byte pages, offset 5000 and size 100 give start 4096 and length 1004, and base lies
  // 904 bytes into the mapping.
  const uint64_t start = desc->offset / page * page;
  const size_t length = static_cast<size_t>(desc->offset - start + desc->size);
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, external.fd, static_cast<off_t>(start));
  if (mapping == MAP_FAILED) return call(kOperatingSystem);
  const uintptr_t base = reinterpret_cast<uintptr_t>(mapping) + (desc->offset - start);
  // Keyed by the address the caller sees, while mapping and mapping_size keep the whole
  // page-aligned range.
  driver().allocations[base] = Allocation{.base = base, .size = desc->size, .kind = Allocation::Kind::Mapped,
                                          .device = context->ordinal, .context = external.context,
                                          .life = usable_lifetime(base, desc->size), .mapping = mapping,
                                          .mapping_size = length};
  *pointer = base;
  return call(kSuccess, base);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuDestroyExternalMemory(CUexternalMemory memory) try {
  SUBDRV_CALL("cuDestroyExternalMemory", arg(memory));
  std::lock_guard lock(driver().mutex);
  Context* current = nullptr;
  if (int code = require_current_context(current)) return call(code);
  auto it = driver().external_memories.find(reinterpret_cast<ExternalMemory*>(memory));
  if (it == driver().external_memories.end()) return call(kInvalidHandle);
  if (int code = check_context(it->second->context)) return call(code);
  ::close(it->second->fd);  // mapped buffers keep their own mappings
  // Erasing destroys the ExternalMemory, so its descriptor has to be read and closed first.
  driver().external_memories.erase(it);
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION
