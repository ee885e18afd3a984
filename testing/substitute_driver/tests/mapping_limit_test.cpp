// The process's memory map has a limited number of entries
// (vm.max_map_count), and every device allocation holds some: running out is
// an error code of the call that needed one, never an exception through the C
// API or an aborted process. These tests fill the map, so they run in a
// process of their own.
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "driver_fixture.hpp"

namespace {

class MappingLimitTest : public DriverTest {
 protected:
  // Small allocations until one fails; the count guards against a map
  // without a limit.
  std::vector<CUdeviceptr> allocate_until_refused(CUresult& refusal) {
    std::vector<CUdeviceptr> made;
    for (;;) {
      CUdeviceptr p = 0;
      refusal = cuMemAlloc_v2(&p, 256);
      if (refusal != CUDA_SUCCESS || made.size() == 1'000'000) return made;
      made.push_back(p);
    }
  }

  // Writes `value` to 64 words of `buffer` on `stream`; what the stream's
  // synchronisation answers.
  CUresult fill(CUstream stream, CUdeviceptr buffer, uint32_t value) {
    uint32_t n = 64;
    CUresult r = launch(kernel("fill_u32"), stream, {&n, &value, &buffer}, 1, n);
    return r == CUDA_SUCCESS ? cuStreamSynchronize(stream) : r;
  }

  // The same on a stream made now, whose worker thread starts with it.
  CUresult fill_on_a_new_stream(CUdeviceptr buffer, uint32_t value) {
    CUstream s = nullptr;
    if (CUresult r = cuStreamCreate(&s, CU_STREAM_NON_BLOCKING)) return r;
    const CUresult r = fill(s, buffer, value);
    EXPECT_EQ(cuStreamDestroy_v2(s), CUDA_SUCCESS);
    return r;
  }

  void free_all(const std::vector<CUdeviceptr>& buffers) {
    for (CUdeviceptr p : buffers) ASSERT_EQ(cuMemFree_v2(p), CUDA_SUCCESS);
  }
};

// The driver stops short of the system's limit: the allocation that would
// pass its share answers CUDA_ERROR_OUT_OF_MEMORY, cuMemGetInfo_v2 then
// reports nothing free, and the rest of the process still has room, for the
// thread of a new stream among others. Freed memory's held address ranges
// give way to new allocations.
TEST_F(MappingLimitTest, RunningOutOfMappingsRefusesAllocationsAndLeavesRoomForWork) {
  CUresult refusal = CUDA_SUCCESS;
  const std::vector<CUdeviceptr> first = allocate_until_refused(refusal);
  ASSERT_EQ(refusal, CUDA_ERROR_OUT_OF_MEMORY) << first.size() << " allocations";
  size_t free_bytes = 1;
  size_t total_bytes = 0;
  ASSERT_EQ(cuMemGetInfo_v2(&free_bytes, &total_bytes), CUDA_SUCCESS);
  EXPECT_EQ(free_bytes, 0u) << "reported free after " << first.size() << " allocations";

  ASSERT_EQ(fill_on_a_new_stream(first.back(), 7), CUDA_SUCCESS);
  EXPECT_EQ(read<uint32_t>(first.back(), 64), std::vector<uint32_t>(64, 7));
  free_all(first);
  ASSERT_EQ(cuMemGetInfo_v2(&free_bytes, &total_bytes), CUDA_SUCCESS);
  EXPECT_EQ(free_bytes, total_bytes);

  const std::vector<CUdeviceptr> second = allocate_until_refused(refusal);
  EXPECT_EQ(refusal, CUDA_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(second.size(), first.size());
  free_all(second);
}

// Maps single pages with alternating protections (neighbours would merge
// into one entry otherwise) until the system refuses one.
std::vector<void*> fill_memory_map() {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<void*> pages;
  pages.reserve(1 << 17);  // no allocation of its own once the map is full
  while (pages.size() < pages.capacity()) {
    void* p = ::mmap(nullptr, page, pages.size() % 2 == 0 ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) break;
    pages.push_back(p);
  }
  return pages;
}

void unmap_all(const std::vector<void*>& pages) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (void* p : pages) ::munmap(p, page);
}

// When the rest of the process took the whole map, the calls that need a
// mapping (a device allocation, a stream's worker thread) answer
// CUDA_ERROR_OUT_OF_MEMORY, and everything works again once there is room.
TEST_F(MappingLimitTest, AFullMemoryMapIsAnErrorCodeOfTheCallsThatNeedAMapping) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime ends the process when it cannot map its own memory";
  if (kEmulated) GTEST_SKIP() << "the emulator ends the process when it cannot map the code it translates";
  const CUdeviceptr buffer = alloc(256);
  // Loads the image and starts the threads that run kernels' blocks; the
  // null stream's worker stays, so no thread's stack is left for reuse.
  ASSERT_EQ(fill(nullptr, buffer, 1), CUDA_SUCCESS);

  const std::vector<void*> pages = fill_memory_map();
  CUdeviceptr refused = 0;
  const CUresult allocation = cuMemAlloc_v2(&refused, 256);
  const CUresult work = fill_on_a_new_stream(buffer, 2);
  unmap_all(pages);
  ASSERT_LT(pages.size(), size_t{1} << 17) << "the memory map has no limit here";
  EXPECT_EQ(allocation, CUDA_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(work, CUDA_ERROR_OUT_OF_MEMORY);

  ASSERT_EQ(fill_on_a_new_stream(buffer, 3), CUDA_SUCCESS);
  EXPECT_EQ(read<uint32_t>(buffer, 64), std::vector<uint32_t>(64, 3));
  ASSERT_EQ(cuMemFree_v2(buffer), CUDA_SUCCESS);
}

// A stream's worker starts with the stream, so a stream made before the map
// filled up still takes work: an event recorded on it completes, and a wait
// for that event on another stream ends. (Were the worker started with the
// first work, the record would fail after publishing a mark that nothing
// completes, and the wait would never end.)
TEST_F(MappingLimitTest, StreamsMadeBeforeTheMapFilledUpStillRecordAndWait) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime ends the process when it cannot map its own memory";
  if (kEmulated) GTEST_SKIP() << "the emulator ends the process when it cannot map the code it translates";
  const CUdeviceptr buffer = alloc(256);
  ASSERT_EQ(fill(nullptr, buffer, 1), CUDA_SUCCESS);
  CUstream recording = new_stream();
  CUstream waiting = new_stream();
  ASSERT_EQ(fill(waiting, buffer, 2), CUDA_SUCCESS);
  CUevent event = nullptr;
  ASSERT_EQ(cuEventCreate(&event, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);

  const std::vector<void*> pages = fill_memory_map();
  const CUresult recorded = cuEventRecord(event, recording);
  const CUresult waited = cuStreamWaitEvent(waiting, event, 0);
  const CUresult synchronised = cuStreamSynchronize(waiting);
  unmap_all(pages);
  ASSERT_LT(pages.size(), size_t{1} << 17) << "the memory map has no limit here";
  EXPECT_EQ(recorded, CUDA_SUCCESS);
  EXPECT_EQ(waited, CUDA_SUCCESS);
  EXPECT_EQ(synchronised, CUDA_SUCCESS);

  EXPECT_EQ(cuEventDestroy_v2(event), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(recording), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(waiting), CUDA_SUCCESS);
  ASSERT_EQ(cuMemFree_v2(buffer), CUDA_SUCCESS);
}

}  // namespace
