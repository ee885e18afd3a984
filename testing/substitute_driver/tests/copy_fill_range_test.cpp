// The ranges that copies and fills name: memory the driver handed out is
// never taken for host memory, so a range that starts in an allocation must
// end in it, whatever side of the copy it is on, and the call answers
// CUDA_ERROR_INVALID_VALUE instead of touching what lies beyond.
#include <functional>
#include <string>
#include <vector>

#include "driver_fixture.hpp"
#include "substitute_control/stream_gate.hpp"

namespace {

using substitute_control::StreamGate;
using Call = std::function<CUresult(CUdeviceptr to, CUdeviceptr from, size_t bytes, CUstream stream)>;

// Turns the uniform address operand of a Call back into the pointer that the host side of a copy
// takes.
template <class T>
T* host(CUdeviceptr p) {
  return reinterpret_cast<T*>(p);
}

// Tells which operand of an entry point names the small buffer whose range is being tested.
enum class Probed { Destination, Source };

// An entry point with the operand under test (`probed`) in a buffer of
// kBufferBytes and the other one in roomy memory on the device or the host.
struct EntryPoint {
  const char* name;
  Probed probed;
  bool other_on_device;
  size_t element;  // the unit of a fill's count; 1 for copies
  Call call;
};

constexpr size_t kBufferBytes = 1024;
// No tested range is longer than this, so the other operand is always large enough and a refusal
// can only be due to the probed buffer.
constexpr size_t kRoomyBytes = size_t{2} << 20;

// Builds the table once, on first use: 6 fills, 4 copies with a plain host side, 4 with device
// memory in the host's place, and 12 from the loop, 26 in all.
const std::vector<EntryPoint>& entry_points() {
  static const std::vector<EntryPoint> all = [] {
    std::vector<EntryPoint> e;
    // A fill has no source, so its lambda ignores the second address and the probed operand is the
    // destination.
    auto fill = [&](const char* name, size_t element, Call call) {
      e.push_back({name, Probed::Destination, false, element, std::move(call)});
    };
    // Sizes reach every Call in bytes, and the wider fills divide them into elements. 1028 bytes
    // become 514 elements for D16 and 257 for D32, where a buffer of 1024 bytes holds 512 and 256.
    fill("cuMemsetD8_v2", 1, [](CUdeviceptr to, CUdeviceptr, size_t n, CUstream) { return cuMemsetD8_v2(to, 1, n); });
    fill("cuMemsetD16_v2", 2,
         [](CUdeviceptr to, CUdeviceptr, size_t n, CUstream) { return cuMemsetD16_v2(to, 1, n / 2); });
    fill("cuMemsetD32_v2", 4,
         [](CUdeviceptr to, CUdeviceptr, size_t n, CUstream) { return cuMemsetD32_v2(to, 1, n / 4); });
    fill("cuMemsetD8Async", 1,
         [](CUdeviceptr to, CUdeviceptr, size_t n, CUstream s) { return cuMemsetD8Async(to, 1, n, s); });
    fill("cuMemsetD16Async", 2,
         [](CUdeviceptr to, CUdeviceptr, size_t n, CUstream s) { return cuMemsetD16Async(to, 1, n / 2, s); });
    fill("cuMemsetD32Async", 4,
         [](CUdeviceptr to, CUdeviceptr, size_t n, CUstream s) { return cuMemsetD32Async(to, 1, n / 4, s); });

    // The synchronous forms take the stream only to fit the common signature and ignore it.
    const Call htod = [](CUdeviceptr to, CUdeviceptr from, size_t n, CUstream) {
      return cuMemcpyHtoD_v2(to, host<const void>(from), n);
    };
    const Call htod_async = [](CUdeviceptr to, CUdeviceptr from, size_t n, CUstream s) {
      return cuMemcpyHtoDAsync_v2(to, host<const void>(from), n, s);
    };
    const Call dtoh = [](CUdeviceptr to, CUdeviceptr from, size_t n, CUstream) {
      return cuMemcpyDtoH_v2(host<void>(to), from, n);
    };
    const Call dtoh_async = [](CUdeviceptr to, CUdeviceptr from, size_t n, CUstream s) {
      return cuMemcpyDtoHAsync_v2(host<void>(to), from, n, s);
    };
    const Call dtod = [](CUdeviceptr to, CUdeviceptr from, size_t n, CUstream) { return cuMemcpyDtoD_v2(to, from, n); };
    const Call dtod_async = [](CUdeviceptr to, CUdeviceptr from, size_t n, CUstream s) {
      return cuMemcpyDtoDAsync_v2(to, from, n, s);
    };
    // cuMemcpy is given two plain addresses and no direction, so it is listed below with the other
    // operand on the host as well as on the device.
    const Call unified = [](CUdeviceptr to, CUdeviceptr from, size_t n, CUstream) { return cuMemcpy(to, from, n); };
    const Call unified_async = [](CUdeviceptr to, CUdeviceptr from, size_t n, CUstream s) {
      return cuMemcpyAsync(to, from, n, s);
    };
    e.push_back({"cuMemcpyHtoD_v2", Probed::Destination, false, 1, htod});
    e.push_back({"cuMemcpyHtoDAsync_v2", Probed::Destination, false, 1, htod_async});
    e.push_back({"cuMemcpyDtoH_v2", Probed::Source, false, 1, dtoh});
    e.push_back({"cuMemcpyDtoHAsync_v2", Probed::Source, false, 1, dtoh_async});
    // The host side of these names device memory (device addresses are host
    // addresses here): its range is checked as well.
    e.push_back({"cuMemcpyHtoD_v2 from device memory", Probed::Source, true, 1, htod});
    e.push_back({"cuMemcpyHtoDAsync_v2 from device memory", Probed::Source, true, 1, htod_async});
    e.push_back({"cuMemcpyDtoH_v2 into device memory", Probed::Destination, true, 1, dtoh});
    e.push_back({"cuMemcpyDtoHAsync_v2 into device memory", Probed::Destination, true, 1, dtoh_async});
    // Both operands of these calls can be device memory, so each call is listed once with the
    // destination and once with the source under test.
    for (Probed probed : {Probed::Destination, Probed::Source}) {
      e.push_back({"cuMemcpyDtoD_v2", probed, true, 1, dtod});
      e.push_back({"cuMemcpyDtoDAsync_v2", probed, true, 1, dtod_async});
      for (bool other_on_device : {false, true}) {
        e.push_back({"cuMemcpy", probed, other_on_device, 1, unified});
        e.push_back({"cuMemcpyAsync", probed, other_on_device, 1, unified_async});
      }
    }
    return e;
  }();
  return all;
}

std::string describe(const EntryPoint& e) {
  std::string text = e.name;
  text += e.probed == Probed::Destination ? ", destination under test" : ", source under test";
  text += e.other_on_device ? ", other operand on the device" : ", other operand on the host";
  return text;
}

class CopyFillRangeTest : public DriverTest {
 protected:
  void SetUp() override {
    // Comes first, because the stream and the allocation need the context that it makes current.
    DriverTest::SetUp();
    ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
    roomy_device = alloc(kRoomyBytes);
  }
  void TearDown() override {
    // Both objects must go before the base tear-down, which releases the context and then checks
    // that nothing is left.
    EXPECT_EQ(cuMemFree_v2(roomy_device), CUDA_SUCCESS);
    EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
    DriverTest::TearDown();
  }

  // Calls `e` on [probe, probe + bytes) and waits for what it queued.
  CUresult call(const EntryPoint& e, CUdeviceptr probe, size_t bytes) {
    const CUdeviceptr other =
        e.other_on_device ? roomy_device : reinterpret_cast<CUdeviceptr>(roomy_host.data());
    const bool into_probe = e.probed == Probed::Destination;
    // Puts the probed address on the side under test and the roomy one on the other.
    const CUresult result = e.call(into_probe ? probe : other, into_probe ? other : probe, bytes, stream);
    // A refused call is reported as it is, so its error cannot be confused with one from the wait.
    if (result != CUDA_SUCCESS) return result;
    // Waiting lets the caller free the buffer right after, and turns an error of the queued work
    // into the result.
    return cuStreamSynchronize(stream);
  }

  CUstream stream = nullptr;
  CUdeviceptr roomy_device = 0;
  // Ordinary host memory that the driver did not hand out, unlike `roomy_device`.
  std::vector<uint8_t> roomy_host = std::vector<uint8_t>(kRoomyBytes);
};

TEST_F(CopyFillRangeTest, ARangeThatStartsInAnAllocationMustEndInIt) {
  struct Range {
    const char* what;
    // Sizes are multiples of 4, so the division into elements loses nothing. The range across the
    // end starts at 256 and has 1024 - 252 = 772 bytes, so it stops at 1028, 4 bytes too far.
    size_t offset, bytes;
    CUresult expected;
  } ranges[] = {
      {"the whole allocation", 0, kBufferBytes, CUDA_SUCCESS},
      {"from a pointer inside it to its end", 256, kBufferBytes - 256, CUDA_SUCCESS},
      {"one element more than it holds", 0, kBufferBytes + 4, CUDA_ERROR_INVALID_VALUE},
      {"far more than it holds", 0, kRoomyBytes, CUDA_ERROR_INVALID_VALUE},
      {"from inside it across its end", 256, kBufferBytes - 252, CUDA_ERROR_INVALID_VALUE},
      {"starting at its end", kBufferBytes, 4, CUDA_ERROR_INVALID_VALUE},
  };
  for (const EntryPoint& e : entry_points()) {
    SCOPED_TRACE(describe(e));
    // A fresh buffer for each entry point, reused for all ranges; the refused calls must leave it
    // fit to be freed.
    const CUdeviceptr buffer = alloc(kBufferBytes);
    for (const Range& r : ranges) {
      EXPECT_EQ(call(e, buffer + r.offset, r.bytes), r.expected) << r.what;
    }
    ASSERT_EQ(cuMemFree_v2(buffer), CUDA_SUCCESS);
  }
}

TEST_F(CopyFillRangeTest, AFreedBufferIsNeitherDeviceNorHostMemory) {
  for (const EntryPoint& e : entry_points()) {
    SCOPED_TRACE(describe(e));
    const CUdeviceptr buffer = alloc(kBufferBytes);
    ASSERT_EQ(cuMemFree_v2(buffer), CUDA_SUCCESS);
    // 256 bytes would fit the 1024 that were allocated, so the refusal is due to the free alone.
    EXPECT_EQ(call(e, buffer, 256), CUDA_ERROR_INVALID_VALUE);
  }
}

TEST_F(CopyFillRangeTest, MemoryWhoseStreamOrderedFreeIsQueuedIsNeitherDeviceNorHostMemory) {
  CUstream freeing = nullptr;
  ASSERT_EQ(cuStreamCreate(&freeing, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  // The frees stay queued behind the gate.
  StreamGate gate;
  ASSERT_EQ(gate.hold(freeing), CUDA_SUCCESS);
  for (const EntryPoint& e : entry_points()) {
    SCOPED_TRACE(describe(e));
    CUdeviceptr buffer = 0;
    // The address is handed out at once, although the stream is held and reaches neither the
    // allocation nor the free yet.
    EXPECT_EQ(cuMemAllocAsync(&buffer, kBufferBytes, freeing), CUDA_SUCCESS);
    EXPECT_EQ(cuMemFreeAsync(buffer, freeing), CUDA_SUCCESS);
    // Runs on the fixture's own stream, not on `freeing`: the answer must come from the queued
    // free without waiting for the gate.
    EXPECT_EQ(call(e, buffer, 256), CUDA_ERROR_INVALID_VALUE);
  }
  // Has to come before the wait below, which could not end while the gate holds the stream.
  gate.open();
  EXPECT_EQ(cuStreamSynchronize(freeing), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(freeing), CUDA_SUCCESS);
}

}  // namespace
