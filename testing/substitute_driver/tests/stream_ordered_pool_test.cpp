// The device's pool of stream-ordered memory: whether an allocation takes
// memory that a free gave back is decided by stream order when it is queued,
// never by how far the streams' workers got; a stale pointer faults at its
// first real access; a free that races another stream's kernel is reported
// without touching the memory that kernel still writes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.hpp"
#include "substitute_control/stream_gate.hpp"

namespace {

using substitute_control::StreamGate;

// What memory holds when a stream reaches its allocation: fresh memory, or
// memory the pool handed out again.
constexpr uint8_t kFresh = 0xCB;
constexpr uint8_t kReused = 0xDD;

class StreamOrderedPoolTest : public DriverTest {
 protected:
  CUdeviceptr alloc_on(CUstream stream, size_t bytes) {
    CUdeviceptr p = 0;
    EXPECT_EQ(cuMemAllocAsync(&p, bytes, stream), CUDA_SUCCESS);
    return p;
  }

  // Allocates and frees memory on `stream` behind `gate`; with `free_reached`
  // the stream is past the free on return, else still held before both.
  CUdeviceptr alloc_and_free(CUstream stream, StreamGate& gate, size_t bytes, bool free_reached) {
    EXPECT_EQ(gate.hold(stream), CUDA_SUCCESS);
    const CUdeviceptr p = alloc_on(stream, bytes);
    EXPECT_EQ(cuMemFreeAsync(p, stream), CUDA_SUCCESS);
    if (free_reached) {
      gate.open();
      EXPECT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
    }
    return p;
  }

  CUresult fill_on(CUstream stream, CUdeviceptr out, uint32_t n) {
    const uint32_t value = 5;
    return launch(kernel("fill_u32"), stream, {&n, const_cast<uint32_t*>(&value), &out}, 1, 64);
  }
};

enum class Order { SameStream, WaitedForEvent, NullStreamAfterBlocking, NotOrdered };

// Allocation A is freed on its stream, then B is allocated where the case
// says; the free's stream is either still held at a gate or already past the
// free when B is queued, and the answer must not differ.
TEST_F(StreamOrderedPoolTest, StreamOrderAloneDecidesWhetherFreedMemoryIsReused) {
  const struct Case {
    const char* what;
    Order order;
    bool reused;
  } cases[] = {
      {"on the stream of the free", Order::SameStream, true},
      {"on a stream that waited for an event recorded after the free", Order::WaitedForEvent, true},
      {"on the null stream, after a blocking stream's free", Order::NullStreamAfterBlocking, true},
      {"on a stream not ordered after the free", Order::NotOrdered, false},
  };
  constexpr size_t kBytes = 1000;
  for (const Case& c : cases) {
    for (bool free_reached : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (free_reached ? ", the free already reached" : ", the free still held"));
      const bool via_null = c.order == Order::NullStreamAfterBlocking;
      CUstream freeing = new_stream(via_null ? CU_STREAM_DEFAULT : CU_STREAM_NON_BLOCKING);
      CUstream other = new_stream();
      CUevent freed = nullptr;
      ASSERT_EQ(cuEventCreate(&freed, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
      StreamGate gate;
      ASSERT_EQ(gate.hold(freeing), CUDA_SUCCESS);
      const CUdeviceptr a = alloc_on(freeing, kBytes);
      ASSERT_EQ(cuMemsetD8Async(a, 7, kBytes, freeing), CUDA_SUCCESS);
      ASSERT_EQ(cuMemFreeAsync(a, freeing), CUDA_SUCCESS);
      ASSERT_EQ(cuEventRecord(freed, freeing), CUDA_SUCCESS);
      CUstream allocating = c.order == Order::SameStream ? freeing : via_null ? nullptr : other;
      if (c.order == Order::WaitedForEvent) ASSERT_EQ(cuStreamWaitEvent(other, freed, 0), CUDA_SUCCESS);
      if (free_reached) {
        gate.open();
        ASSERT_EQ(cuStreamSynchronize(freeing), CUDA_SUCCESS);
      }
      const CUdeviceptr b = alloc_on(allocating, kBytes);
      gate.open();
      ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
      EXPECT_NE(b, a) << "reused memory gets addresses of its own, so that the stale ones fault";
      EXPECT_EQ(read<uint8_t>(b, kBytes), std::vector<uint8_t>(kBytes, c.reused ? kReused : kFresh));
      EXPECT_EQ(cuMemFreeAsync(b, allocating), CUDA_SUCCESS);
      EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
      EXPECT_EQ(cuEventDestroy_v2(freed), CUDA_SUCCESS);
      EXPECT_EQ(cuStreamDestroy_v2(freeing), CUDA_SUCCESS);
      EXPECT_EQ(cuStreamDestroy_v2(other), CUDA_SUCCESS);
    }
  }
}

// Memory counts as free from when its free is queued, so that whether the
// device has room does not depend on how far the stream got either.
TEST_F(StreamOrderedPoolTest, AQueuedFreeMakesRoomForLaterAllocationsHoweverFarItsStreamGot) {
  ASSERT_EQ(subdrv_set_total_memory(0, 4096), 0);
  for (bool free_reached : {false, true}) {
    SCOPED_TRACE(free_reached ? "the free already reached" : "the free still held");
    CUstream stream = new_stream();
    StreamGate gate;
    alloc_and_free(stream, gate, 4096, free_reached);
    CUdeviceptr b = 0;
    EXPECT_EQ(cuMemAllocAsync(&b, 4096, stream), CUDA_SUCCESS);
    gate.open();
    if (b != 0) EXPECT_EQ(cuMemFreeAsync(b, stream), CUDA_SUCCESS);
    EXPECT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);  // past the gate before it goes
    EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
  }
}

// Pages of `bytes` at `address` that hold memory now.
size_t resident_pages(CUdeviceptr address, size_t bytes) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = address / page * page;
  std::vector<unsigned char> resident((address + bytes - first + page - 1) / page);
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(first), address + bytes - first, resident.data()), 0);
  return static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// Whether mincore reports on pages that may not be accessed, as freed
// memory's are: Linux does; qemu-user (7.2) fails it with ENOMEM.
bool mincore_reads_inaccessible_pages() {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* probe = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  unsigned char resident = 0;
  const bool reads = ::mincore(probe, page, &resident) == 0;
  ::munmap(probe, page);
  return reads;
}

// Stream-ordered memory holds host memory only while it may be used: from
// where its stream reaches the allocation until a stream reaches its free.
// Freed memory in the pool keeps its address range for a later owner, not
// its pages (that owner gets it poisoned anyway); a free not yet reached
// keeps them for the work queued before it.
TEST_F(StreamOrderedPoolTest, MemoryHoldsPagesOnlyBetweenItsAllocationAndItsFreeBeingReached) {
  if (!mincore_reads_inaccessible_pages()) GTEST_SKIP() << "mincore cannot read inaccessible pages on this system";
  constexpr size_t kBytes = size_t{4} << 20;
  const size_t all_pages = kBytes / static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  CUstream stream = new_stream();
  {
    SCOPED_TRACE("an allocation its stream has not reached");
    StreamGate gate;
    ASSERT_EQ(gate.hold(stream), CUDA_SUCCESS);
    const CUdeviceptr a = alloc_on(stream, kBytes);
    EXPECT_EQ(resident_pages(a, kBytes), 0u);
    gate.open();
    ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
    EXPECT_EQ(resident_pages(a, kBytes), all_pages);
    ASSERT_EQ(cuMemFreeAsync(a, stream), CUDA_SUCCESS);
  }
  ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
  {
    SCOPED_TRACE("a free that a stream reached, and one it has not reached");
    CUstream other = new_stream();  // not ordered after the frees: takes nothing from the pool
    const CUdeviceptr a = alloc_on(other, kBytes);
    const CUdeviceptr copy = alloc(kBytes);
    ASSERT_EQ(cuMemsetD8Async(a, 9, kBytes, other), CUDA_SUCCESS);
    ASSERT_EQ(cuStreamSynchronize(other), CUDA_SUCCESS);
    StreamGate gate;
    ASSERT_EQ(gate.hold(other), CUDA_SUCCESS);
    ASSERT_EQ(cuMemcpyDtoDAsync_v2(copy, a, kBytes, other), CUDA_SUCCESS);
    ASSERT_EQ(cuMemFreeAsync(a, other), CUDA_SUCCESS);
    EXPECT_EQ(resident_pages(a, kBytes), all_pages);
    gate.open();
    ASSERT_EQ(cuStreamSynchronize(other), CUDA_SUCCESS);
    EXPECT_EQ(resident_pages(a, kBytes), 0u);
    EXPECT_EQ(read<uint8_t>(copy, kBytes), std::vector<uint8_t>(kBytes, 9));
    ASSERT_EQ(cuMemFree_v2(copy), CUDA_SUCCESS);
    ASSERT_EQ(cuStreamDestroy_v2(other), CUDA_SUCCESS);
  }
  ASSERT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
}

// The filed case: alloc A, free A, alloc B on one stream, then a kernel
// writes through A. It must fault every time, and never write into B.
TEST_F(StreamOrderedPoolTest, AStalePointerFaultsAtItsFirstAccessEvenWhenItsMemoryWasReused) {
  SKIP_KERNEL_FAULTS_UNDER_THREAD_SANITIZER();
  kernel("fill_u32");  // loaded first: loading maps memory
  for (bool free_reached : {false, true}) {
    SCOPED_TRACE(free_reached ? "the free already reached" : "the free still held");
    CUstream stream = new_stream();
    StreamGate gate;
    const CUdeviceptr a = alloc_and_free(stream, gate, 256, free_reached);
    const CUdeviceptr b = alloc_on(stream, 256);
    ASSERT_EQ(cuMemsetD8Async(b, 7, 256, stream), CUDA_SUCCESS);
    ASSERT_EQ(fill_on(stream, a, 64), CUDA_SUCCESS);
    gate.open();
    EXPECT_EQ(cuStreamSynchronize(stream), CUDA_ERROR_ILLEGAL_ADDRESS);
    const std::string fault = logged_fault();
    EXPECT_NE(fault.find("used after a stream reached its cuMemFreeAsync"), std::string::npos) << fault;
    // Device memory is host memory here: B is read directly, the context
    // being faulted.
    std::vector<uint8_t> in_b(256);
    std::memcpy(in_b.data(), reinterpret_cast<const void*>(b), in_b.size());
    EXPECT_EQ(in_b, std::vector<uint8_t>(256, 7)) << "the stale writes did not land in B";
    replace_context();
  }
}

// A kernel handed a freed pointer that it never dereferences does nothing
// wrong (fill_u32 of zero elements writes nothing), as on a GPU.
TEST_F(StreamOrderedPoolTest, AFreedPointerThatAKernelNeverTouchesIsNoFault) {
  for (bool free_reached : {false, true}) {
    SCOPED_TRACE(free_reached ? "the free already reached" : "the free still queued");
    CUstream stream = new_stream();
    const CUdeviceptr a = alloc_on(stream, 256);
    ASSERT_EQ(cuMemFreeAsync(a, stream), CUDA_SUCCESS);
    if (free_reached) ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
    ASSERT_EQ(fill_on(stream, a, 0), CUDA_SUCCESS);
    EXPECT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
    EXPECT_EQ(logged_fault(), "");
    EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
  }
}

// The free does not wait for a kernel of another stream that is still
// writing the memory: the free is reported, and the memory is left as the
// kernel has it (poisoning it would race the kernel's writes).
TEST_F(StreamOrderedPoolTest, AFreeRacingAnotherStreamsKernelIsReportedWithoutTouchingTheMemory) {
  CUstream owner = new_stream(), writer = new_stream();
  constexpr uint32_t kWords = 64;
  const CUdeviceptr a = alloc_on(owner, kWords * 4);
  ASSERT_EQ(cuMemsetD32Async(a, 5, kWords, owner), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamSynchronize(owner), CUDA_SUCCESS);
  std::atomic<uint32_t> started{0}, stop{0};
  std::atomic<uint32_t>* started_flag = &started;
  std::atomic<uint32_t>* stop_flag = &stop;
  ASSERT_EQ(launch(kernel("write_until_stopped"), writer, {const_cast<CUdeviceptr*>(&a), &started_flag, &stop_flag}),
            CUDA_SUCCESS);
  // Polled: a notify from the kernel image would reach only its own copy of
  // the library's waiter table.
  while (started.load() == 0) std::this_thread::yield();
  ASSERT_EQ(cuMemFreeAsync(a, owner), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamSynchronize(owner), CUDA_ERROR_ILLEGAL_ADDRESS);
  const std::string fault = logged_fault();
  EXPECT_NE(fault.find("freed on a stream that did not wait for kernel write_until_stopped"), std::string::npos)
      << fault;
  // The kernel writes only word 0; the rest is still the fill's.
  std::vector<uint32_t> rest(kWords - 1);
  std::memcpy(rest.data(), reinterpret_cast<const uint32_t*>(a) + 1, rest.size() * 4);
  EXPECT_EQ(rest, std::vector<uint32_t>(kWords - 1, 5));
  stop.store(1);
  EXPECT_EQ(cuStreamSynchronize(writer), CUDA_ERROR_ILLEGAL_ADDRESS);
  replace_context();
}

}  // namespace
