/*
 * Checks the life of device memory: allocation, fills, copies, and immediate or stream-ordered
 * frees. Bounds and liveness are probed through error codes, while the control interface's live
 * counts show when memory is really released. That interface also shrinks the device's memory and
 * turns off an attribute, to reach refusals that a default device would not give. The last test
 * maps part of a memory file into the device and reads back bytes written through the descriptor.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "driver_fixture.hpp"
#include "substitute_control/stream_gate.hpp"

namespace {

using substitute_control::StreamGate;

TEST_F(DriverTest, FreesAndCopiesDemandLiveAllocations) {
  CUdeviceptr a = alloc(64);
  CUdeviceptr unused = 0;
  uint8_t host[128] = {};
  // The calls run in row order while the table is being built; the loop merely compares stored
  // results. The copy covers bytes 32 to 95 of a 64-byte allocation, and the fill is one byte too
  // long.
  struct Case {
    const char* what;
    CUresult result;
  } cases[] = {
      {"copy past the end", cuMemcpyHtoD_v2(a + 32, host, 64)},
      {"copy from a host address", cuMemcpyDtoH_v2(host, reinterpret_cast<CUdeviceptr>(host), 8)},
      {"fill past the end", cuMemsetD8_v2(a, 0, 65)},
      {"free of an interior address", cuMemFree_v2(a + 8)},
      {"free of a host address", cuMemFree_v2(reinterpret_cast<CUdeviceptr>(host))},
      {"zero-byte allocation", cuMemAlloc_v2(&unused, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, CUDA_ERROR_INVALID_VALUE) << c.what;
  // 32 + 32 = 64 ends exactly at the end of the allocation, which is allowed.
  EXPECT_EQ(cuMemcpyHtoD_v2(a + 32, host, 32), CUDA_SUCCESS) << "a copy inside the allocation";
  ASSERT_EQ(cuMemFree_v2(a), CUDA_SUCCESS);
  EXPECT_EQ(cuMemFree_v2(a), CUDA_ERROR_INVALID_VALUE) << "double free";
  EXPECT_EQ(cuMemcpyHtoD_v2(a, host, 8), CUDA_ERROR_INVALID_VALUE) << "use after free";
}

TEST_F(DriverTest, StreamOrderedFreeReleasesInStreamOrder) {
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  CUdeviceptr p = 0;
  ASSERT_EQ(cuMemAllocAsync(&p, 1000, stream), CUDA_SUCCESS);
  ASSERT_EQ(cuMemsetD8Async(p, 7, 1000, stream), CUDA_SUCCESS);
  StreamGate gate;
  // Holding the stream before the free is queued makes the state between request and release
  // observable without relying on timing.
  ASSERT_EQ(gate.hold(stream), CUDA_SUCCESS);
  ASSERT_EQ(cuMemFreeAsync(p, stream), CUDA_SUCCESS);
  // Refused at the call, although the first free has not yet run on the stream.
  EXPECT_EQ(cuMemFreeAsync(p, stream), CUDA_ERROR_INVALID_VALUE) << "a second free of the same memory";
  SubdrvLiveCounts live{};
  subdrv_live_counts(&live);
  EXPECT_EQ(live.device_allocations, 1u) << "still held until the stream reaches the free";
  // The count is of the bytes requested, with no rounding up.
  EXPECT_EQ(live.device_bytes, 1000u);
  // Must come before the synchronize, which would otherwise wait on a stream that is still held.
  gate.open();
  ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
  subdrv_live_counts(&live);
  EXPECT_EQ(live.device_allocations, 0u);
  EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
}

TEST_F(DriverTest, DeviceMemoryIsLimitedAndReported) {
  // Makes the device exactly as large as the next allocation, so that even one more byte cannot
  // fit.
  ASSERT_EQ(subdrv_set_total_memory(0, 4096), 0);
  size_t free_bytes = 0, total = 0;
  CUdeviceptr whole = alloc(4096);
  CUdeviceptr more = 0;
  EXPECT_EQ(cuMemAlloc_v2(&more, 1), CUDA_ERROR_OUT_OF_MEMORY);
  ASSERT_EQ(cuMemGetInfo_v2(&free_bytes, &total), CUDA_SUCCESS);
  EXPECT_EQ(free_bytes, 0u);
  EXPECT_EQ(total, 4096u);
  ASSERT_EQ(cuMemFree_v2(whole), CUDA_SUCCESS);
  ASSERT_EQ(cuMemGetInfo_v2(&free_bytes, &total), CUDA_SUCCESS);
  EXPECT_EQ(free_bytes, 4096u);
}

TEST_F(DriverTest, StreamOrderedAllocationNeedsMemoryPools) {
  // Starts at a value that neither expected answer uses, so the query has to write its result.
  int pools = -1;
  ASSERT_EQ(cuDeviceGetAttribute(&pools, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, 0), CUDA_SUCCESS);
  EXPECT_EQ(pools, 1);
  ASSERT_EQ(subdrv_set_device_attribute(0, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, 0), 0);
  ASSERT_EQ(cuDeviceGetAttribute(&pools, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, 0), CUDA_SUCCESS);
  EXPECT_EQ(pools, 0);
  CUdeviceptr p = 0;
  EXPECT_EQ(cuMemAllocAsync(&p, 16, nullptr), CUDA_ERROR_NOT_SUPPORTED);
  // A refused allocation leaves the output pointer untouched.
  EXPECT_EQ(p, 0u);
}

TEST_F(DriverTest, FreshMemoryIsNotZeroAndMemsetsFillIt) {
  CUdeviceptr p = alloc(12);
  // Catches code that relies on new memory being zero.
  EXPECT_NE(read<uint8_t>(p, 12), std::vector<uint8_t>(12, 0));
  ASSERT_EQ(cuMemsetD8Async(p, 0, 12, nullptr), CUDA_SUCCESS);
  EXPECT_EQ(read<uint8_t>(p, 12), std::vector<uint8_t>(12, 0));
  // The count is in elements: two 16-bit values from byte 2 cover bytes 2 to 5, leaving the first
  // and last of the four values at zero.
  ASSERT_EQ(cuMemsetD16_v2(p + 2, 0xABCD, 2), CUDA_SUCCESS);
  EXPECT_EQ(read<uint16_t>(p, 4), (std::vector<uint16_t>{0, 0xABCD, 0xABCD, 0}));
  // Bytes 2 to 5 lie inside the allocation, so the refusal comes from the address not being a
  // multiple of 4.
  EXPECT_EQ(cuMemsetD32_v2(p + 2, 1, 1), CUDA_ERROR_INVALID_VALUE) << "misaligned";
  ASSERT_EQ(cuMemFree_v2(p), CUDA_SUCCESS);
}

TEST_F(DriverTest, MappedExternalMemorySharesTheFileBytes) {
  const int fd = memfd_create("external", 0);
  ASSERT_GE(fd, 0);
  const size_t size = 3 * 4096;
  ASSERT_EQ(ftruncate(fd, size), 0);
  const uint32_t marker = 0x5EED;
  // Written at the offset the mapping will start from, 4112, so the marker must appear as the
  // first mapped word.
  ASSERT_EQ(pwrite(fd, &marker, 4, 4096 + 16), 4);

  CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc{};
  desc.type = CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD;
  desc.handle.fd = fd;
  desc.size = size;
  CUexternalMemory external = nullptr;
  ASSERT_EQ(cuImportExternalMemory(&external, &desc), CUDA_SUCCESS);
  CUDA_EXTERNAL_MEMORY_BUFFER_DESC range{};
  range.offset = 4096 + 16;
  range.size = 64;
  CUdeviceptr mapped = 0;
  ASSERT_EQ(cuExternalMemoryGetMappedBuffer(&mapped, external, &range), CUDA_SUCCESS);
  EXPECT_EQ(read<uint32_t>(mapped, 1)[0], marker);
  // The offset is still 4112, and 4112 + 12288 = 16400 exceeds the 12288 bytes imported.
  range.size = size;  // runs past the end
  CUdeviceptr too_far = 0;
  EXPECT_EQ(cuExternalMemoryGetMappedBuffer(&too_far, external, &range), CUDA_ERROR_INVALID_VALUE);

  SubdrvLiveCounts live{};
  subdrv_live_counts(&live);
  EXPECT_EQ(live.external_memories, 1u);
  // The refused mapping must not be counted.
  EXPECT_EQ(live.mapped_buffers, 1u);
  // The mapping is released before the external memory it refers to.
  EXPECT_EQ(cuMemFree_v2(mapped), CUDA_SUCCESS);
  EXPECT_EQ(cuDestroyExternalMemory(external), CUDA_SUCCESS);
}

}  // namespace
