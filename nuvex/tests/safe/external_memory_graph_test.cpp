// Imported memory with its mapped buffers, and captured graphs.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "nuvex/driver/safe/external_memory.hpp"
#include "errors/panic.hpp"
#include "safe_fixture.hpp"

namespace nuvex::testing {
namespace {

// Left out of the compared lists so that one expected sequence fits both the thread where the
// context is current and a fresh one where it must be set.
const std::vector<std::string> binding_calls = {"cuCtxGetCurrent", "cuCtxSetCurrent"};

// A 4096-byte shared-memory file whose byte i holds i % 251.
int patterned_fd() {
  // The caller owns the descriptor until it passes it to import_external_memory(). EXPECT_* is
  // used here because ASSERT_* needs a function returning void.
  int fd = memfd_create("imported", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  std::vector<unsigned char> bytes(4096);
  // 251 does not divide 256 or the page size, so a view at a wrong offset shows: byte 0 holds 0,
  // but byte 256 holds 5.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i % 251);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), 4096);
  return fd;
}

// F_GETFD fails on a closed descriptor. The answer is about the number, so ask before another open
// can reuse it.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

using ExternalMemoryTest = SafeTest;

TEST_F(ExternalMemoryTest, MappedRangeShowsTheImportAndReleasesInOrder) {
  auto memory = import_external_memory(ctx(), patterned_fd(), 4096);
  ASSERT_TRUE(memory.has_value()) << memory.error().to_string();
  // Read now, because map_range() consumes `memory`.
  const int fd = memory->fd();
  // Outlives the block below, so the moved-from result is gone by the time reset() performs the
  // release being measured.
  OptionalOwner<MappedBuffer> mapped;
  {
    auto made = std::move(*memory).map_range(4000, 4096);
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    mapped.emplace(std::move(*made));
  }
  // The bounds are start and end, not start and length: 4096 - 4000 = 96 bytes.
  EXPECT_EQ(mapped->len(), 96u);
  // The substitute's device memory can be read directly by the host, so no copy is needed. The
  // first byte is 4000 % 251 = 235 and the last 4095 % 251 = 79.
  const auto* view = reinterpret_cast<const unsigned char*>(mapped->device_ptr());
  EXPECT_EQ(view[0], 4000 % 251);
  EXPECT_EQ(view[95], 4095 % 251);
  EXPECT_TRUE(is_open(fd)) << "the driver owns the descriptor now";

  size_t mark = subdrv_call_log_size();
  mapped.reset();
  // The mapping is freed before the memory it views, and only after the stream has been told to
  // wait for the event.
  EXPECT_EQ(calls_since(mark, binding_calls),
            (std::vector<std::string>{"cuStreamWaitEvent", "cuMemFree_v2",
                                      "cuDestroyExternalMemory", "cuEventDestroy_v2"}));
  EXPECT_TRUE(ctx()->check_err().has_value());
}

// Also on a thread where the context is not current: the release still acts
// in the mapping's own context, and the parked error stays for its reader.
TEST_F(ExternalMemoryTest, MappedBufferReleaseWaitsEvenWithAnErrorParked) {
  for (bool fresh_thread : {false, true}) {
    SCOPED_TRACE(fresh_thread ? "fresh thread" : "this thread");
    auto memory = import_external_memory(ctx(), patterned_fd(), 4096);
    ASSERT_TRUE(memory.has_value());
    OptionalOwner<MappedBuffer> mapped;
    {
      auto made = std::move(*memory).map_all();
      ASSERT_TRUE(made.has_value());
      mapped.emplace(std::move(*made));
    }
    ctx()->park_error(DriverError{CUDA_ERROR_LAUNCH_TIMEOUT});
    size_t mark = subdrv_call_log_size();
    if (fresh_thread) {
      // Joined at once, so the whole release is in the log before it is compared.
      std::thread([&] { mapped.reset(); }).join();
    } else {
      mapped.reset();
    }
    EXPECT_EQ(calls_since(mark, binding_calls),
              (std::vector<std::string>{"cuStreamWaitEvent", "cuMemFree_v2",
                                        "cuDestroyExternalMemory", "cuEventDestroy_v2"}));
    // The log shows only that the calls were made; the live counts show that they took effect.
    SubdrvLiveCounts live{};
    subdrv_live_counts(&live);
    EXPECT_EQ(live.mapped_buffers, 0u);
    EXPECT_EQ(live.external_memories, 0u);
    EXPECT_EQ(live.events, 0u);
    // The first check_err() takes the timeout, and the second shows that the release parked
    // nothing of its own.
    EXPECT_EQ(ctx()->check_err().error().code, CUDA_ERROR_LAUNCH_TIMEOUT);
    EXPECT_TRUE(ctx()->check_err().has_value());
  }
}

TEST_F(ExternalMemoryTest, FailedImportClosesTheDescriptor) {
  const int fd = patterned_fd();
  subdrv_fail_call("cuImportExternalMemory", 1, 1, injected_code);
  auto memory = import_external_memory(ctx(), fd, 4096);
  ASSERT_FALSE(memory.has_value());
  EXPECT_EQ(memory.error().code, injected_code);
  EXPECT_FALSE(is_open(fd));
}

TEST_F(ExternalMemoryTest, BoundsPastTheSizePanicAndFailedMappingsDestroyTheImport) {
  auto memory = import_external_memory(ctx(), patterned_fd(), 4096);
  ASSERT_TRUE(memory.has_value());
  // The end is one byte past the 4096 imported; in the next case the start is out of range too.
  // Both panic before the import is consumed, since std::move is only a cast, so `memory` can
  // still be mapped below.
  EXPECT_THROW(static_cast<void>(std::move(*memory).map_range(0, 4097)), rt::Panic);
  EXPECT_THROW(static_cast<void>(std::move(*memory).map_range(4097, 4098)), rt::Panic);

  subdrv_fail_call("cuExternalMemoryGetMappedBuffer", 1, 1, injected_code);
  size_t mark = subdrv_call_log_size();
  auto mapped = std::move(*memory).map_all();
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error().code, injected_code);
  // map_all() has taken the import over, so on failure it must destroy it, and exactly once.
  EXPECT_EQ(calls_of(mark, "cuDestroyExternalMemory").size(), 1u);
  SubdrvLiveCounts live{};
  subdrv_live_counts(&live);
  EXPECT_EQ(live.external_memories, 0u);
  EXPECT_EQ(live.mapped_buffers, 0u);
}

using GraphTest = SafeTest;

TEST_F(GraphTest, CapturedWorkReplaysAndReleasesExecBeforeGraph) {
  auto stream = new_stream(ctx());
  ASSERT_TRUE(stream.has_value());
  auto module = load_module(ctx(), Ptx::from_file(NUVEX_TEST_IMAGE));
  ASSERT_TRUE(module.has_value());
  CudaFunction fill = load_function(*module, "fill_u32").value();
  auto out = alloc_zeros<uint32_t>(*stream, 8);
  ASSERT_TRUE(out.has_value());
  // Finishes the zero fill, so the buffer is known to hold zeros before capture begins.
  ASSERT_TRUE((*stream)->synchronize().has_value());

  ASSERT_TRUE((*stream)->begin_capture(CU_STREAM_CAPTURE_MODE_THREAD_LOCAL).has_value());
  EXPECT_EQ((*stream)->capture_status().value(), CU_STREAM_CAPTURE_STATUS_ACTIVE);
  const uint32_t n = 8, value = 5;
  auto args = prepare_launch(*stream, fill);
  args.push_value(n).push_value(value).push_slice_mut(*out);
  ASSERT_TRUE(args.launch(LaunchConfig{.block = {8, 1, 1}}).has_value());
  auto graph = end_capture(*stream);
  // Two layers: the result of the call, then an optional graph inside it, hence the double
  // dereference below.
  ASSERT_TRUE(graph.has_value() && graph->has_value());
  EXPECT_EQ((*stream)->capture_status().value(), CU_STREAM_CAPTURE_STATUS_NONE);
  // The zeros prove that the launch was only recorded; the fives after launch() prove that the
  // graph ran it.
  EXPECT_EQ(memcpy_dtov(*stream, *out).value(), std::vector<uint32_t>(8, 0)) << "captured, not run";

  ASSERT_TRUE((**graph).launch().has_value());
  EXPECT_EQ(memcpy_dtov(*stream, *out).value(), std::vector<uint32_t>(8, 5));

  // Both handles are saved first, as reset() destroys the graph object they are read from.
  const uint64_t exec = address_of((**graph).exec());
  const uint64_t captured = address_of((**graph).graph());
  size_t mark = subdrv_call_log_size();
  graph->reset();
  // No binding calls are filtered out here: the release makes exactly these two calls, the
  // executable graph before the graph it was built from.
  EXPECT_EQ(calls_since(mark), (std::vector<std::string>{"cuGraphExecDestroy", "cuGraphDestroy"}));
  EXPECT_EQ(calls_of(mark, "cuGraphExecDestroy")[0].args[0], exec);
  EXPECT_EQ(calls_of(mark, "cuGraphDestroy")[0].args[0], captured);
}

TEST_F(GraphTest, ProfilerGuardStopsOnce) {
  ctx();
  size_t mark = subdrv_call_log_size();
  {
    auto profiler = Profiler::start();
    ASSERT_TRUE(profiler.has_value());
    // The guard moved from is destroyed as well, so a second cuProfilerStop in the log would mean
    // that the move left it armed.
    Profiler moved = std::move(*profiler);
  }
  EXPECT_EQ(calls_since(mark), (std::vector<std::string>{"cuProfilerStart", "cuProfilerStop"}));
}

}  // namespace
}  // namespace nuvex::testing
