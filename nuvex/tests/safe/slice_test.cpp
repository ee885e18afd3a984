// Device buffers: allocation, copies, the read/write event discipline, the
// device-memory counters and the limit.
#include <array>
#include <atomic>
#include <thread>

#include "nuvex/layer_counters.hpp"
#include "safe_fixture.hpp"

namespace nuvex::testing {
namespace {

// Allocates, fills, copies and releases device buffers on the substitute driver and checks its
// call log for which calls were made, on which handles and in what order. A tracked buffer carries
// a read event and a write event; copies record them, and later copies and the release wait on
// them. Tests end a buffer early by assigning an error to the result that holds it, which runs its
// release at that point. Memory is counted twice, per context and in one exported counter that
// outlives contexts, so the exported one is compared with its value at the start.
const std::vector<std::string> binding_calls = {"cuCtxGetCurrent", "cuCtxSetCurrent"};

// Relaxed is enough for a lone counter. Its value may carry over from earlier tests, so callers
// compare differences.
uint64_t exported_device_bytes() {
  return std::atomic_ref<uint64_t>(__nuvex_device_memory_used).load(std::memory_order_relaxed);
}

using SliceTest = SafeTest;

TEST_F(SliceTest, CopiesRoundTripAndZeroFillsFillEveryByte) {
  Share<CudaStream> stream = default_stream(ctx());
  // 0xFFFFFFFF has each bit set, so a copy that dropped or narrowed bytes would change it.
  const std::array<uint32_t, 5> values = {7, 1, 4, 0xFFFFFFFF, 2};
  auto device = memcpy_stod<uint32_t>(stream, values);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->len(), 5u);
  EXPECT_EQ(memcpy_dtov(stream, *device).value(),
            std::vector<uint32_t>(values.begin(), values.end()));

  size_t mark = subdrv_call_log_size();
  auto zeros = alloc_zeros<uint64_t>(stream, 3);
  ASSERT_TRUE(zeros.has_value());
  auto memset = calls_of(mark, "cuMemsetD8Async");
  ASSERT_EQ(memset.size(), 1u);
  EXPECT_EQ(memset[0].args[1], 0u);
  // The size is in bytes, not elements: 3 values of 8 bytes are 24. A count of 3 would leave most
  // of the buffer unfilled.
  EXPECT_EQ(memset[0].args[2], 24u);
  EXPECT_EQ(memcpy_dtov(stream, *zeros).value(), (std::vector<uint64_t>{0, 0, 0}));
}

TEST_F(SliceTest, EmptyBuffersStillAskTheDriver) {
  Share<CudaStream> stream = default_stream(ctx());
  size_t mark = subdrv_call_log_size();
  auto empty = alloc<float>(stream, 0);
  auto allocs = calls_of(mark, "cuMemAllocAsync");
  ASSERT_EQ(allocs.size(), 1u);
  // The zero size is passed on to the driver rather than answered by the layer.
  EXPECT_EQ(allocs[0].args[0], 0u);
  // Whether a zero-byte allocation succeeds is the driver's decision, and the test accepts either
  // answer. If it is granted, reading the buffer back still makes one copy call.
  if (empty) {
    EXPECT_TRUE(memcpy_dtov(stream, *empty).value().empty());
    EXPECT_EQ(calls_of(mark, "cuMemcpyDtoHAsync_v2").size(), 1u);
  }
}

// The calls of one buffer operation that order it against other streams.
struct DisciplineCase {
  const char* name;
  // Whether a second stream exists during the case, which is what turns the waits on.
  bool multi_stream;
  enum { Write, Read } kind;
  std::vector<std::string> expected;  // with "read"/"write" marking which event
};

TEST_F(SliceTest, CopiesWaitOnlyInMultiStreamModeAndRecordAlways) {
  // Writes wait on both events, reads on the write event alone, because two reads do not conflict.
  // Recording happens with one stream too, so the events are already current if a second stream
  // appears later.
  const std::vector<DisciplineCase> cases = {
      {"write, one stream", false, DisciplineCase::Write, {"copy", "record write"}},
      {"read, one stream", false, DisciplineCase::Read, {"copy", "record read"}},
      {"write, several streams",
       true,
       DisciplineCase::Write,
       {"wait read", "wait write", "copy", "record write"}},
      {"read, several streams", true, DisciplineCase::Read, {"wait write", "copy", "record read"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Share<CudaStream> stream = default_stream(ctx());
    // Declared outside the if so that the second stream lives until the case ends.
    DriverResult<Share<CudaStream>> other;
    if (c.multi_stream) other = new_stream(ctx());
    auto buffer = alloc<uint32_t>(stream, 4);
    ASSERT_TRUE(buffer.has_value());
    // The handles are noted now so that logged event arguments can be told apart as this buffer's
    // read or write event.
    const uint64_t read_event = address_of(buffer->read_event()->event_handle());
    const uint64_t write_event = address_of(buffer->write_event()->event_handle());
    const std::array<uint32_t, 4> host{};

    size_t mark = subdrv_call_log_size();
    if (c.kind == DisciplineCase::Write) {
      // Called directly because memcpy_stod would allocate a buffer of its own, and this case
      // needs the one whose events were noted above.
      ASSERT_TRUE(detail::copy_from_host(buffer->raw(), host.data(), 4, 4).has_value());
    } else {
      ASSERT_TRUE(memcpy_dtov(stream, *buffer).has_value());
    }
    std::vector<std::string> seen;
    for (size_t i = mark; i < subdrv_call_log_size(); ++i) {
      SubdrvCall call = log_entry(i);
      std::string name = call.entry_point;
      auto which = [&](uint64_t event) {
        return event == read_event ? "read" : event == write_event ? "write" : "other";
      };
      // The event is the second argument of cuStreamWaitEvent but the first of cuEventRecord,
      // hence the different indexes.
      if (name == "cuStreamWaitEvent") seen.push_back(std::string("wait ") + which(call.args[1]));
      if (name == "cuEventRecord") seen.push_back(std::string("record ") + which(call.args[0]));
      // The prefix matches both copy directions.
      if (name.starts_with("cuMemcpy")) seen.push_back("copy");
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_TRUE(ctx()->check_err().has_value());
  }
}

// Also while an error is parked: the memory must not go back before work on
// other streams that uses it, and the parked error stays for its reader. On
// a thread where the context is not current the release still acts in the
// buffer's own context: the memory really goes back.
TEST_F(SliceTest, ReleaseWaitsOnBothEventsThenFreesOnItsStream) {
  // The last case makes a context on device 1, so a second device has to exist.
  ASSERT_EQ(subdrv_set_device_count(2), 0);
  Share<CudaStream> stream = default_stream(ctx());
  // A limit of 0 counts without refusing, so the counter can be checked to return to 0 after the
  // release.
  ctx()->enable_memory_tracking(0);
  enum class Releaser { this_thread, fresh_thread, thread_in_another_context };
  struct Case {
    const char* name;
    std::optional<CUresult> parked;
    Releaser releaser;
  };
  const CUresult timeout = CUDA_ERROR_LAUNCH_TIMEOUT;
  for (const Case& c : {Case{"nothing parked", std::nullopt, Releaser::this_thread},
                        Case{"error parked", timeout, Releaser::this_thread},
                        Case{"nothing parked, fresh thread", std::nullopt, Releaser::fresh_thread},
                        Case{"error parked, fresh thread", timeout, Releaser::fresh_thread},
                        Case{"error parked, another context current", timeout,
                             Releaser::thread_in_another_context}}) {
    SCOPED_TRACE(c.name);
    auto buffer = alloc<float>(stream, 8);
    ASSERT_TRUE(buffer.has_value());
    const CUdeviceptr address = buffer->device_ptr();
    const uint64_t read_event = address_of(buffer->read_event()->event_handle());
    const uint64_t write_event = address_of(buffer->write_event()->event_handle());
    if (c.parked) ctx()->park_error(DriverError{*c.parked});
    size_t mark = subdrv_call_log_size();
    // Replacing the held buffer with an error destroys it, so the release runs here, on whichever
    // thread calls this.
    auto release = [&] {
      buffer = DriverResult<CudaSlice<float>>(std::unexpected(DriverError{CUDA_ERROR_UNKNOWN}));
    };
    if (c.releaser == Releaser::this_thread) {
      release();
    } else {
      // A new thread starts with no current context, so the release has to bind the buffer's own.
      std::thread([&] {
        // OptionalOwner, because a context share may panic on release and std::optional would end
        // the process then.
        OptionalOwner<Share<CudaContext>> other;
        if (c.releaser == Releaser::thread_in_another_context) {
          other.emplace(CudaContext::create(1).value());
          // Marks again, so that the calls that created the other context are not counted. The
          // join below makes this write visible to the main thread.
          mark = subdrv_call_log_size();
        }
        release();
      }).join();
      // The buffer's context is made current before the waits, not after.
      auto calls = calls_since(mark);
      // A missing cuCtxSetCurrent gives the end position, which is not below that of the wait, so
      // the comparison fails as it should.
      auto set_current = std::find(calls.begin(), calls.end(), "cuCtxSetCurrent");
      EXPECT_LT(set_current - calls.begin(),
                std::find(calls.begin(), calls.end(), "cuStreamWaitEvent") - calls.begin());
      // The first binding must name the buffer's context. Later ones may put the thread's previous
      // context back.
      auto set_calls = calls_of(mark, "cuCtxSetCurrent");
      EXPECT_TRUE(!set_calls.empty() &&
                  set_calls[0].args[0] == address_of(ctx()->context_handle));
    }
    // (Less the other context's own release at the end of its thread.)
    std::vector<std::string> skipped = binding_calls;
    skipped.push_back("cuDevicePrimaryCtxRelease_v2");
    // The same five calls are expected in each case: neither a parked error nor the releasing
    // thread may skip the waits or the free.
    EXPECT_EQ(calls_since(mark, skipped),
              (std::vector<std::string>{"cuStreamWaitEvent", "cuStreamWaitEvent", "cuMemFreeAsync",
                                        "cuEventDestroy_v2", "cuEventDestroy_v2"}));
    auto waits = calls_of(mark, "cuStreamWaitEvent");
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].args[1], read_event);
    EXPECT_EQ(waits[1].args[1], write_event);
    EXPECT_EQ(calls_of(mark, "cuMemFreeAsync")[0].args[0], address);
    // The buffer's stream share has been returned, leaving this test's own.
    EXPECT_EQ(stream.share_count(), 1u);
    // The free is queued on the stream, so live objects can be counted only after the queue has
    // run.
    wait_for_queued_work();
    SubdrvLiveCounts live{};
    subdrv_live_counts(&live);
    EXPECT_EQ(live.device_allocations, 0u);
    EXPECT_EQ(live.events, 0u);
    EXPECT_EQ(ctx()->device_memory_used.read(), 0u);
    // check_err takes the error, so the second call shows that the release parked nothing of its
    // own, and the next case starts with nothing parked.
    if (c.parked) EXPECT_EQ(ctx()->check_err().error().code, *c.parked);
    EXPECT_TRUE(ctx()->check_err().has_value());
  }
}

TEST_F(SliceTest, BuffersMadeWithoutEventTrackingHaveNoEvents) {
  // Set before the allocation, since a buffer gets its events when it is made.
  ctx()->disable_event_tracking();
  Share<CudaStream> stream = default_stream(ctx());
  auto other = new_stream(ctx());  // multi-stream mode: still nothing to wait on
  ASSERT_TRUE(other.has_value());
  size_t mark = subdrv_call_log_size();
  {
    const std::array<float, 2> host = {1.5f, 2.5f};
    auto buffer = memcpy_stod<float>(stream, host);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_FALSE(buffer->read_event().has_value());
    EXPECT_FALSE(buffer->write_event().has_value());
    EXPECT_EQ(memcpy_dtov(stream, *buffer).value(), std::vector<float>(host.begin(), host.end()));
  }
  // No event call was logged from allocation to release, even with two streams.
  for (const char* entry : {"cuEventCreate", "cuEventRecord", "cuStreamWaitEvent"}) {
    EXPECT_TRUE(calls_of(mark, entry).empty()) << entry;
  }
}

TEST_F(SliceTest, DevicesWithoutPoolsAllocateAndFreePlainly) {
  // Changed before the test first uses its context, whose async_alloc_supported flag is then
  // expected to be false.
  ASSERT_EQ(subdrv_set_device_attribute(0, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, 0), 0);
  Share<CudaStream> stream = default_stream(ctx());
  ASSERT_FALSE(ctx()->async_alloc_supported);
  size_t mark = subdrv_call_log_size();
  {
    auto buffer = alloc_zeros<uint8_t>(stream, 16);
    ASSERT_TRUE(buffer.has_value());
  }
  // The free has to match the allocation: memory from cuMemAlloc_v2 goes back through
  // cuMemFree_v2.
  EXPECT_EQ(calls_of(mark, "cuMemAlloc_v2").size(), 1u);
  EXPECT_EQ(calls_of(mark, "cuMemFree_v2").size(), 1u);
  EXPECT_TRUE(calls_of(mark, "cuMemAllocAsync").empty());
  EXPECT_TRUE(calls_of(mark, "cuMemFreeAsync").empty());
}

TEST_F(SliceTest, CountersMoveOnlyWhileTrackingIsOn) {
  Share<CudaStream> stream = default_stream(ctx());
  const uint64_t exported_before = exported_device_bytes();
  {
    // 100 floats, 400 bytes, allocated while tracking is off and so added to neither counter.
    auto untracked = alloc<float>(stream, 100);
    ASSERT_TRUE(untracked.has_value());
    EXPECT_EQ(ctx()->device_memory_used.read(), 0u);
    EXPECT_EQ(exported_device_bytes(), exported_before);

    ctx()->enable_memory_tracking(0);  // no limit: nothing refused, all counted
    auto tracked = alloc<uint64_t>(stream, 1000);
    ASSERT_TRUE(tracked.has_value());
    // 1000 values of 8 bytes. The 400 untracked bytes are not added after the fact.
    EXPECT_EQ(ctx()->device_memory_used.read(), 8000u);
    EXPECT_EQ(exported_device_bytes(), exported_before + 8000);

    // The untracked buffer is subtracted now that tracking is on.
    untracked = DriverResult<CudaSlice<float>>(std::unexpected(DriverError{CUDA_ERROR_UNKNOWN}));
    // 8000 less the 400 bytes that were never added. What counts is whether tracking is on at the
    // release, not whether it was on at the allocation.
    EXPECT_EQ(ctx()->device_memory_used.read(), 7600u);
    EXPECT_EQ(exported_device_bytes(), exported_before + 7600);
  }
  // Releasing the tracked buffer takes 8000 from 7600; the context's counter stops at 0.
  EXPECT_EQ(ctx()->device_memory_used.read(), 0u);
  // The exported counter gives up the full 8000: 7600 above the start becomes 400 below it, in
  // unsigned arithmetic.
  EXPECT_EQ(exported_device_bytes(), exported_before - 400);
  // Puts the process-wide value back, for the checks below and for later tests.
  std::atomic_ref<uint64_t>(__nuvex_device_memory_used).store(exported_before);

  // At 0 nothing is subtracted anywhere.
  ctx()->memory_tracking.store(false);
  // 40 bytes, allocated with tracking off. By the time they are released tracking is on again and
  // the context's counter is at 0.
  auto early = alloc<uint32_t>(stream, 10);
  ASSERT_TRUE(early.has_value());
  ctx()->memory_tracking.store(true);
  early = DriverResult<CudaSlice<uint32_t>>(std::unexpected(DriverError{CUDA_ERROR_UNKNOWN}));
  EXPECT_EQ(ctx()->device_memory_used.read(), 0u);
  EXPECT_EQ(exported_device_bytes(), exported_before);
  // Device buffers do not count as host memory.
  EXPECT_EQ(ctx()->get_host_memory_usage(), 0u);
}

TEST_F(SliceTest, AllocationPastTheLimitEndsTheProcessSilently) {
  // The fast style forks without starting the test program again, so the child has the context,
  // limit and buffer set up here.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    // More than one entry checks that a later call does not replace the limit: after 1000 and then
    // 5000 it is still 1000.
    std::vector<uint64_t> limits;  // enable_memory_tracking calls, in order
  };
  for (const Case& c : {Case{"limit 1000", {1000}}, Case{"first limit kept", {1000, 5000}}}) {
    SCOPED_TRACE(c.name);
    // Each case needs a new context, because a limit that has been set stays with its context.
    reset_driver();
    context = make_context();
    for (uint64_t limit : c.limits) ctx()->enable_memory_tracking(limit);
    EXPECT_EQ(ctx()->memory_limit.load(), 1000u);
    Share<CudaStream> stream = default_stream(ctx());
    // 250 floats of 4 bytes. Reaching the limit is allowed; going past it is not.
    auto exact = alloc<float>(stream, 250);  // 1000 bytes: exactly the limit
    ASSERT_TRUE(exact.has_value());
    // One more byte makes 1001. The child must exit with code 82, and the empty pattern requires
    // that it print nothing to standard error. The exit happens in the child, so the loop goes on.
    EXPECT_EXIT(static_cast<void>(alloc<uint8_t>(stream, 1)), ::testing::ExitedWithCode(82), "^$");
    context.reset();
  }
}

TEST_F(SliceTest, AllocationSizesThatOverflowAreRefused) {
  Share<CudaStream> stream = default_stream(ctx());
  size_t mark = subdrv_call_log_size();
  // SIZE_MAX / 4 is 2^62 - 1, and times 8 bytes that is 2^65 - 8, which does not fit in 64 bits
  // and would wrap to 2^64 - 8.
  auto huge = alloc<uint64_t>(stream, SIZE_MAX / 4);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().code, CUDA_ERROR_OUT_OF_MEMORY);
  // The size check comes first, so the driver is not asked for the wrapped size.
  EXPECT_TRUE(calls_of(mark, "cuMemAllocAsync").empty());
}

// Puts the context into multi-stream mode without a stream of its own.
void enter_multi_stream_mode(Share<CudaContext>& context) { context->stream_count.store(1); }
// Does nothing, but shares the other function's signature so that the loop below can run over
// both.
void stay_single_stream(Share<CudaContext>&) {}

// The buffers are released before each operation returns, so the calls of the release are failed
// in turn along with the rest.
TEST_F(SliceTest, BufferOperationsReportEachFailureOnce) {
  struct Case {
    const char* name;
    std::function<DriverResult<void>(Share<CudaContext>&)> operation;
  };
  const std::vector<Case> cases = {
      {"alloc_zeros",
       [](Share<CudaContext>& c) -> DriverResult<void> {
         auto s = alloc_zeros<uint32_t>(default_stream(c), 4);
         if (!s) return std::unexpected(s.error());
         return {};
       }},
      {"memcpy_stod then memcpy_dtov",
       [](Share<CudaContext>& c) -> DriverResult<void> {
         Share<CudaStream> stream = default_stream(c);
         const std::array<uint64_t, 2> host = {5, 6};
         auto s = memcpy_stod<uint64_t>(stream, host);
         if (!s) return std::unexpected(s.error());
         auto back = memcpy_dtov(stream, *s);
         if (!back) return std::unexpected(back.error());
         return {};
       }},
  };
  for (auto prepare : {stay_single_stream, enter_multi_stream_mode}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (prepare == enter_multi_stream_mode ? ", several streams" : ""));
      auto outcomes = fail_each_call(prepare, c.operation);
      expect_each_failure_reported_once(outcomes);
      // Failures of these calls are the operation's own and must be returned. Others, such as a
      // failed cuEventRecord after a copy, may be parked instead.
      for (const char* own_step : {"cuMemAllocAsync", "cuMemsetD8Async", "cuMemcpyHtoDAsync_v2",
                                   "cuMemcpyDtoHAsync_v2", "cuEventCreate"}) {
        // Not every operation makes each of these calls, alloc_zeros copies nothing for example,
        // so a call without an outcome is passed over.
        if (auto* o = find_outcome(outcomes, own_step)) EXPECT_TRUE(o->returned) << own_step;
      }
      // The free runs in the buffer's release, which has no result to return, so its failure can
      // only be parked.
      if (auto* o = find_outcome(outcomes, "cuMemFreeAsync")) EXPECT_TRUE(o->parked);
    }
  }
  // Turns memory pools on again after the bare driver reset that ends fail_each_call.
  reset_driver();
}

TEST_F(SliceTest, ParkedCopyFailureSurfacesAtTheNextAllocation) {
  Share<CudaStream> stream = default_stream(ctx());
  // Fails the record that follows the zero fill. The fill itself has been issued by then, so
  // alloc_zeros still succeeds and the failure is parked.
  subdrv_fail_call("cuEventRecord", 1, 1, injected_code);
  auto zeros = alloc_zeros<uint32_t>(stream, 2);
  ASSERT_TRUE(zeros.has_value());
  size_t mark = subdrv_call_log_size();
  auto next = alloc<uint32_t>(stream, 2);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().code, injected_code);
  // The parked error is returned before any driver call, even a binding one, as the unfiltered log
  // shows.
  EXPECT_TRUE(calls_since(mark).empty());
  // Returning the error also cleared it, so the same request now succeeds.
  EXPECT_TRUE(alloc<uint32_t>(stream, 2).has_value());
}

}  // namespace
}  // namespace nuvex::testing
