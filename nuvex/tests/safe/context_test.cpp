// Contexts, streams, events and SyncOnDrop against the substitute driver.
#include <algorithm>
#include <array>
#include <latch>
#include <thread>
#include <vector>

#include "nuvex/driver/result.hpp"
#include "safe_fixture.hpp"
#include "substitute_control/stream_gate.hpp"

namespace nuvex::testing {
namespace {

using substitute_control::StreamGate;

// The calls that binding a context to a thread may make. Passed to calls_since() they are left out
// of the compared list, so an expected sequence holds whether or not the context was already
// current.
const std::vector<std::string> binding_calls = {"cuCtxGetCurrent", "cuCtxSetCurrent"};

// Hands the loaded module back through `module`, so the caller decides how long its share lives. A
// failed load leaves `module` as it was; a failed function lookup leaves the new module in it.
DriverResult<CudaFunction> test_kernel(const Share<CudaContext>& context, std::string_view name,
                                       Share<CudaModule>& module) {
  auto loaded = load_module(context, Ptx::from_file(NUVEX_TEST_IMAGE));
  if (!loaded) return std::unexpected(loaded.error());
  module = std::move(*loaded);
  return load_function(module, name);
}

// Queues sleep_ms on `stream`: later work there runs at least that much later.
void queue_sleep(const Share<CudaStream>& stream, uint32_t milliseconds) {
  // Declared first and so destroyed last, after the function and the launch arguments that depend
  // on it.
  Share<CudaModule> module;
  auto sleep = test_kernel(stream->context, "sleep_ms", module);
  // ASSERT_* returns from this helper only: the failure is recorded, but the calling test carries
  // on.
  ASSERT_TRUE(sleep.has_value());
  auto args = prepare_launch(stream, *sleep);
  args.push_value(milliseconds);
  ASSERT_TRUE(args.launch(LaunchConfig{}).has_value());
}

using ContextTest = SafeTest;

TEST_F(ContextTest, CreateReturnsTheCodeOfEachFailingCallAndLeavesNothingAlive) {
  // Used twice: as the exact log of a successful create, and as the list of calls to fail one by
  // one. A new driver call in create() has to be added here in its place.
  const std::vector<std::string> steps = {
      "cuInit",          "cuDeviceGet",    "cuDevicePrimaryCtxRetain", "cuDeviceGetAttribute",
      "cuCtxGetCurrent", "cuCtxSetCurrent"};
  {
    size_t mark = subdrv_call_log_size();
    auto context = CudaContext::create(0);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(calls_since(mark), steps);
    EXPECT_TRUE((*context)->async_alloc_supported);
    EXPECT_TRUE((*context)->is_event_tracking());
    EXPECT_FALSE((*context)->is_memory_tracking());
  }
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    // Each round starts from a reset driver, so its outcome does not hang on the round before.
    reset_driver();
    subdrv_fail_call(step.c_str(), 1, 1, injected_code);
    auto context = CudaContext::create(0);
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error().code, injected_code);
    // Matters most for the steps after cuDevicePrimaryCtxRetain: when cuCtxSetCurrent fails, for
    // example, the primary context is already retained and create() has to give it back.
    EXPECT_TRUE(substitute_control::nothing_live());
  }
}

// Sixteen holders drop the last shares of one context at once (a gate lets
// them go together, each after a plain read of the context): exactly one
// runs the release steps, after all the others' uses. Under
// ThreadSanitizer the ordering of the last release must be visible, or
// those reads race with the release steps' writes.
TEST_F(ContextTest, ConcurrentLastReleasesRunTheReleaseStepsOnce) {
  // Signed because std::latch takes its count as std::ptrdiff_t.
  constexpr std::ptrdiff_t holders = 16;
  std::array<Share<CudaContext>, holders> shares;
  shares.front() = make_context();
  ASSERT_TRUE(shares.front());
  // One share from make_context() and fifteen clones: each thread owns exactly one, and no further
  // share in this test keeps the context alive past the sixteenth drop.
  for (std::ptrdiff_t i = 1; i < holders; ++i) shares[i] = shares.front().clone();
  const size_t mark = subdrv_call_log_size();
  std::latch gate(holders);
  // Sized before the threads start, so each writes its own element and needs no lock.
  std::vector<CUcontext> seen(holders);
  {
    // The jthreads join when this block ends, so the log and `seen` are read only after every
    // release has finished.
    std::vector<std::jthread> threads;
    for (std::ptrdiff_t i = 0; i < holders; ++i) {
      // Each thread owns its element; the array stays as it is meanwhile.
      threads.emplace_back([&, i] {
        // Must come before the latch: once this thread has dropped its share, the context may be
        // gone.
        seen[i] = shares[i]->context_handle;
        gate.arrive_and_wait();
        shares[i].reset();
      });
    }
  }
  EXPECT_EQ(calls_of(mark, "cuDevicePrimaryCtxRelease_v2").size(), 1u);
  EXPECT_EQ(std::ranges::count(seen, seen.front()), holders);
}

// A context destroyed while a stream of it lived took the stream with it:
// the teardown report names the stream, not "nothing live".
TEST_F(ContextTest, TeardownReportNamesWhatDestroyedContextsReclaimed) {
  // Goes through the plain result calls rather than the owning types, so that no stream owner
  // destroys the stream before its context is released.
  ASSERT_TRUE(result::init().has_value());
  auto device = result::device::get(0);
  ASSERT_TRUE(device.has_value());
  auto primary = result::primary_ctx::retain(*device);
  ASSERT_TRUE(primary.has_value());
  // Stream creation takes no context argument: the stream belongs to whichever context is current.
  ASSERT_TRUE(result::ctx::set_current(*primary).has_value());
  ASSERT_TRUE(result::stream::create(CU_STREAM_NON_BLOCKING).has_value());
  // Gives back the only retain, which destroys the context while its stream still lives.
  ASSERT_TRUE(result::primary_ctx::release(*device).has_value());
  const ::testing::AssertionResult report = substitute_control::nothing_live();
  EXPECT_FALSE(report);
  EXPECT_STREQ(report.message(), "still live in the driver: nothing live; reclaimed by destroyed contexts: streams 1");
  // Otherwise the reclaimed stream would stay on record for the next nothing_live() check.
  subdrv_clear_reclaimed();
}

TEST_F(ContextTest, OrdinalAndPoolSupportComeFromTheDevice) {
  // Two devices make ordinals 0 and 1 valid and leave 5 out of range for the last check.
  ASSERT_EQ(subdrv_set_device_count(2), 0);
  // Only device 1 loses pool support, so a create(1) that asked device 0 by mistake would show up
  // as async_alloc_supported being true.
  ASSERT_EQ(subdrv_set_device_attribute(1, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, 0), 0);
  auto second = CudaContext::create(1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->device_ordinal, 1u);
  EXPECT_EQ((*second)->device, 1);
  EXPECT_FALSE((*second)->async_alloc_supported);
  EXPECT_EQ(CudaContext::device_count().value(), 2);
  EXPECT_EQ(CudaContext::create(5).error().code, CUDA_ERROR_INVALID_DEVICE);
}

TEST_F(ContextTest, ParkedFailureSurfacesOnceAtTheNextBindingOperation) {
  {
    auto stream = new_stream(ctx());
    ASSERT_TRUE(stream.has_value());
    // Armed while the stream is alive, so that the destroy at the end of the block is the call
    // that fails. A destructor has no result to return, hence the parking.
    subdrv_fail_call("cuStreamDestroy_v2", 1, 1, injected_code);
  }  // the release fails and parks
  EXPECT_EQ(ctx()->pending_error.load(), static_cast<uint32_t>(injected_code));

  size_t mark = subdrv_call_log_size();
  // Returns the parked code and clears it in the same step, which is why the second synchronize()
  // below succeeds.
  auto first = ctx()->synchronize();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().code, injected_code);
  EXPECT_TRUE(calls_since(mark).empty())
      << "a parked failure stops the operation before the driver";
  EXPECT_TRUE(ctx()->synchronize().has_value());
  EXPECT_TRUE(ctx()->check_err().has_value());
  // The context goes first, while the driver still knows it; the reset then discards the stream
  // left behind.
  context.reset();
  subdrv_reset(1);  // the stream the driver refused to destroy
}

TEST_F(ContextTest, OfTwoParkedFailuresTheLaterIsReported) {
  auto first = new_event(ctx());
  auto second = new_event(ctx());
  ASSERT_TRUE(first && second);
  subdrv_fail_call("cuEventDestroy_v2", 1, 1, injected_code);
  *first = std::move(*second);  // releases the first event: parks
  // There is a single slot: injected_code is parked by the assignment above, then this code
  // overwrites it. The first check_err() returns the timeout and the second finds nothing, so the
  // earlier failure is lost.
  ctx()->park_error(DriverError{CUDA_ERROR_LAUNCH_TIMEOUT});
  EXPECT_EQ(ctx()->check_err().error().code, CUDA_ERROR_LAUNCH_TIMEOUT);
  EXPECT_TRUE(ctx()->check_err().has_value());
  // Assigning an error destroys the event held in the result. Both results are emptied before
  // context.reset(), so that no event still needs the context.
  first = DriverResult<CudaEvent>(std::unexpected(DriverError{CUDA_ERROR_UNKNOWN}));
  second = DriverResult<CudaEvent>(std::unexpected(DriverError{CUDA_ERROR_UNKNOWN}));
  context.reset();
  subdrv_reset(1);  // the event the driver refused to destroy
}

// A release binds whatever is parked, and a failure of its binding is
// parked only when nothing is: it never hides the failure already waiting.
TEST_F(ContextTest, ReleaseBindingKeepsAnErrorAlreadyParked) {
  // With nothing parked, the failed binding itself is parked and check_err() gives injected_code.
  // With a timeout parked, the timeout stays and the binding failure is dropped.
  for (std::optional<CUresult> parked :
       {std::optional<CUresult>(), std::optional(CUDA_ERROR_LAUNCH_TIMEOUT)}) {
    SCOPED_TRACE(parked ? "error parked" : "nothing parked");
    auto event = new_event(ctx());
    ASSERT_TRUE(event.has_value());
    if (parked) ctx()->park_error(DriverError{*parked});
    subdrv_fail_call("cuCtxGetCurrent", 1, 1, injected_code);
    size_t mark = subdrv_call_log_size();
    event = DriverResult<CudaEvent>(std::unexpected(DriverError{CUDA_ERROR_UNKNOWN}));
    // cuCtxSetCurrent is missing because the query before it failed, yet the destroy is still
    // attempted: a release does not give up when binding fails.
    EXPECT_EQ(calls_since(mark),
              (std::vector<std::string>{"cuCtxGetCurrent", "cuEventDestroy_v2"}));
    EXPECT_EQ(ctx()->check_err().error().code, parked.value_or(injected_code));
  }
}

TEST_F(ContextTest, BindingSetsTheContextOnlyWhereItIsNotCurrent) {
  // Creates the context, which also makes it current on this thread, before the mark is taken.
  ctx();
  size_t mark = subdrv_call_log_size();
  ASSERT_TRUE(ctx()->bind_to_thread().has_value());
  EXPECT_EQ(calls_since(mark), std::vector<std::string>{"cuCtxGetCurrent"});

  // The current context is a per-thread setting in CUDA, so a new thread starts without one and
  // needs both calls. This thread only waits in join(), so the log after other_mark holds just the
  // other thread's calls.
  std::thread other([&] {
    size_t other_mark = subdrv_call_log_size();
    ASSERT_TRUE(ctx()->bind_to_thread().has_value());
    EXPECT_EQ(calls_since(other_mark), binding_calls);
  });
  other.join();
}

TEST_F(ContextTest, DefaultAndFuelCheckStreamsMakeNoDriverCallAndAreNotCounted) {
  struct Case {
    const char* name;
    // Both makers return a plain Share, not a DriverResult: with no driver call to make, they have
    // no failure to report.
    Share<CudaStream> (*make)(const Share<CudaContext>&);
    bool fuel_check;
  };
  for (const Case& c :
       {Case{"default", default_stream, false}, Case{"fuel check", fuel_check_stream, true}}) {
    SCOPED_TRACE(c.name);
    ctx();
    size_t mark = subdrv_call_log_size();
    {
      Share<CudaStream> stream = c.make(ctx());
      EXPECT_EQ(stream->stream_handle, nullptr);
      EXPECT_EQ(stream->fuel_check, c.fuel_check);
      EXPECT_EQ(ctx()->stream_count.load(), 0u);
      EXPECT_FALSE(ctx()->is_in_multi_stream_mode());
      // One share is the fixture's, the other the stream's; the count is back to 1 after the
      // block, once the stream has let go of its own.
      EXPECT_EQ(ctx().share_count(), 2u);
    }
    EXPECT_EQ(subdrv_call_log_count("cuStreamCreate") + subdrv_call_log_count("cuStreamDestroy_v2"),
              0u);
    // Binding is allowed but not required: the loop also passes when nothing was logged.
    for (const std::string& call : calls_since(mark)) EXPECT_EQ(call, "cuCtxGetCurrent");
    EXPECT_EQ(ctx().share_count(), 1u);
  }
}

TEST_F(ContextTest, OnlyTheFirstNewStreamWithEventTrackingSynchronisesTheContext) {
  struct Case {
    const char* name;
    bool event_tracking;
    bool stream_before;
    bool synchronises;
  };
  for (const Case& c :
       {Case{"first, tracking", true, false, true}, Case{"first, no tracking", false, false, false},
        Case{"second, tracking", true, true, false}}) {
    SCOPED_TRACE(c.name);
    // Tracking is switched off on this round's context only, since context.reset() at the end
    // makes the next ctx() build a new one.
    if (!c.event_tracking) ctx()->disable_event_tracking();
    // Declared outside the `if` so that the earlier stream is still alive, and still counted, when
    // the second is created.
    DriverResult<Share<CudaStream>> before;
    if (c.stream_before) before = new_stream(ctx());
    size_t mark = subdrv_call_log_size();
    auto stream = new_stream(ctx());
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(calls_of(mark, "cuCtxSynchronize").size(), c.synchronises ? 1u : 0u);
    auto created = calls_of(mark, "cuStreamCreate");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].args[0], uint64_t{CU_STREAM_NON_BLOCKING});
    EXPECT_TRUE(ctx()->is_in_multi_stream_mode());
    // Drops the fixture's share only. The streams of this round keep the old context alive until
    // they are destroyed at the end of the loop body.
    context.reset();
  }
}

TEST_F(ContextTest, ForkWaitsForTheParentAndNeverSynchronises) {
  auto parent = new_stream(ctx());
  ASSERT_TRUE(parent.has_value());
  size_t mark = subdrv_call_log_size();
  {
    auto child = fork(*parent);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(ctx()->stream_count.load(), 2u);
    // The event is destroyed right after the wait is queued; CUDA allows this, and the wait still
    // holds. No cuCtxSynchronize appears although event tracking is on, because the parent already
    // counts as a stream.
    EXPECT_EQ(calls_since(mark, binding_calls),
              (std::vector<std::string>{"cuStreamCreate", "cuEventCreate", "cuEventRecord",
                                        "cuStreamWaitEvent", "cuEventDestroy_v2"}));
    auto recorded = calls_of(mark, "cuEventRecord");
    auto waited = calls_of(mark, "cuStreamWaitEvent");
    // Together these tie the calls up: the event is recorded on the parent, and the child waits
    // for that same event. Swapped streams would give the same call names but no ordering.
    EXPECT_EQ(recorded[0].args[1], address_of((*parent)->stream_handle));
    EXPECT_EQ(waited[0].args[0], address_of((*child)->stream_handle));
    EXPECT_EQ(waited[0].args[1], recorded[0].args[0]);
    EXPECT_EQ(calls_of(mark, "cuEventCreate")[0].args[0], uint64_t{CU_EVENT_DISABLE_TIMING});
  }
  EXPECT_EQ(ctx()->stream_count.load(), 1u);
  // Assigning an empty share drops the last counted stream, taking the count from 1 to 0.
  parent = Share<CudaStream>();
  EXPECT_FALSE(ctx()->is_in_multi_stream_mode());
}

TEST_F(ContextTest, StreamOperationsReportEachFailureOnce) {
  auto no_setup = [](Share<CudaContext>&) {};
  struct Case {
    const char* name;
    std::function<DriverResult<void>(Share<CudaContext>&)> operation;
  };
  const std::vector<Case> cases = {
      {"new_stream",
       [](Share<CudaContext>& c) -> DriverResult<void> {
         auto s = new_stream(c);
         if (!s) return std::unexpected(s.error());
         return {};
       }},
      {"fork",
       [](Share<CudaContext>& c) -> DriverResult<void> {
         auto s = fork(default_stream(c));
         if (!s) return std::unexpected(s.error());
         return {};
       }},
      {"record_event and synchronize",
       [](Share<CudaContext>& c) -> DriverResult<void> {
         auto e = default_stream(c)->record_event(CU_EVENT_DEFAULT);
         if (!e) return std::unexpected(e.error());
         return e->synchronize();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcomes = fail_each_call(no_setup, c.operation);
    expect_each_failure_reported_once(outcomes);
    // Stream creation is the operation's own step; releasing is not.
    if (auto* created = find_outcome(outcomes, "cuStreamCreate")) EXPECT_TRUE(created->returned);
    // find_outcome() gives null for a call the operation never makes, such as any stream call in
    // the record_event case, so each check applies only where it can.
    if (auto* destroyed = find_outcome(outcomes, "cuStreamDestroy_v2"))
      EXPECT_TRUE(destroyed->parked);
    if (auto* destroyed = find_outcome(outcomes, "cuEventDestroy_v2"))
      EXPECT_TRUE(destroyed->parked);
  }
  reset_driver();
}

TEST_F(ContextTest, FailedStreamCreationTakesTheCountBack) {
  // If the count stayed raised after a failed creation, the context would report multi-stream mode
  // with no stream alive.
  subdrv_fail_call("cuStreamCreate", 1, 1, injected_code);
  EXPECT_EQ(new_stream(ctx()).error().code, injected_code);
  EXPECT_FALSE(ctx()->is_in_multi_stream_mode());
}

TEST_F(ContextTest, EventsAndStreamsOfDifferentContextsDoNotMix) {
  ASSERT_EQ(subdrv_set_device_count(2), 0);
  auto other = CudaContext::create(1);
  ASSERT_TRUE(other.has_value());
  auto event = new_event(ctx());
  ASSERT_TRUE(event.has_value());
  // The error parked on this stream's context below makes the order of checks visible: if the
  // parked error were looked at first, the calls would return the timeout instead of
  // CUDA_ERROR_INVALID_CONTEXT.
  Share<CudaStream> foreign = default_stream(*other);
  (*other)->park_error(DriverError{CUDA_ERROR_LAUNCH_TIMEOUT});

  size_t mark = subdrv_call_log_size();
  EXPECT_EQ(event->record(*foreign).error().code, CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(foreign->wait(*event).error().code, CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_TRUE(calls_since(mark).empty());
  (*other)->check_err();
  // Needs the parked error cleared by the line above, or creating the event would return it.
  auto foreign_event = new_event(*other);
  ASSERT_TRUE(foreign_event.has_value());
  (*other)->park_error(DriverError{CUDA_ERROR_LAUNCH_TIMEOUT});
  mark = subdrv_call_log_size();
  EXPECT_EQ(event->elapsed_ms(*foreign_event).error().code, CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_TRUE(calls_since(mark).empty());
  EXPECT_EQ((*other)->pending_error.load(), uint32_t{CUDA_ERROR_LAUNCH_TIMEOUT})
      << "the context test comes before the parked error";
  (*other)->check_err();
}

TEST_F(ContextTest, DistinctBlocksWithEqualFieldsAreTheSameContext) {
  auto twin = CudaContext::create(0);
  ASSERT_TRUE(twin.has_value());
  // The precondition of the test: with a shared block, the record below would pass even if
  // contexts were compared by address.
  ASSERT_NE(twin->block(), ctx().block());
  auto event = new_event(ctx());
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(event->record(*default_stream(*twin)).has_value());
}

TEST_F(ContextTest, EventsWithoutTimingCannotBeTimed) {
  Share<CudaStream> stream = default_stream(ctx());
  // Without a flag argument record_event() creates the event with timing disabled; the next test
  // passes CU_EVENT_DEFAULT to get events that can be timed.
  auto start = stream->record_event();
  auto end = stream->record_event();
  ASSERT_TRUE(start && end);
  auto elapsed = start->elapsed_ms(*end);
  ASSERT_FALSE(elapsed.has_value());
  // The refusal has to come from timing the events, not from the check that both belong to one
  // context.
  EXPECT_NE(elapsed.error().code, CUDA_ERROR_INVALID_CONTEXT);
}

TEST_F(ContextTest, ElapsedTimeWaitsForBothEvents) {
  Share<CudaStream> stream = default_stream(ctx());
  auto start = stream->record_event(CU_EVENT_DEFAULT);
  ASSERT_TRUE(start.has_value());
  queue_sleep(stream, 50);  // the least time between the events
  StreamGate gate;
  // Holds back whatever is queued after it, so `end` cannot be complete when is_complete() is
  // asked, however slowly this thread runs.
  ASSERT_EQ(gate.hold(stream->stream_handle), CUDA_SUCCESS);
  auto end = stream->record_event(CU_EVENT_DEFAULT);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->is_complete());
  // Has to come before elapsed_ms(), which waits for `end` on this same thread and would never
  // return with the gate shut.
  gate.open();

  size_t mark = subdrv_call_log_size();
  auto elapsed = start->elapsed_ms(*end);
  ASSERT_TRUE(elapsed.has_value()) << elapsed.error().to_string();
  // One millisecond under the 50 slept, as slack for timer resolution and rounding.
  EXPECT_GE(*elapsed, 49.0f);
  EXPECT_EQ(
      calls_since(mark, binding_calls),
      (std::vector<std::string>{"cuEventSynchronize", "cuEventSynchronize", "cuEventElapsedTime"}));
  auto synced = calls_of(mark, "cuEventSynchronize");
  EXPECT_EQ(synced[0].args[0], address_of(start->event_handle()));
  EXPECT_EQ(synced[1].args[0], address_of(end->event_handle()));
  EXPECT_TRUE(end->is_complete());
}

TEST_F(ContextTest, IsCompleteNeverBindsOrFails) {
  Share<CudaStream> stream = default_stream(ctx());
  StreamGate gate;
  ASSERT_EQ(gate.hold(stream->stream_handle), CUDA_SUCCESS);
  auto event = stream->record_event();
  ASSERT_TRUE(event.has_value());
  // Parked only after record_event(), which would have returned the error itself.
  ctx()->park_error(DriverError{CUDA_ERROR_LAUNCH_TIMEOUT});
  size_t mark = subdrv_call_log_size();
  EXPECT_FALSE(event->is_complete());
  EXPECT_EQ(calls_since(mark), std::vector<std::string>{"cuEventQuery"});
  // Shows that is_complete() left the error in place, and also clears it so that synchronize()
  // below is not stopped by it.
  EXPECT_EQ(ctx()->check_err().error().code, CUDA_ERROR_LAUNCH_TIMEOUT);
  gate.open();
  ASSERT_TRUE(event->synchronize().has_value());
  EXPECT_TRUE(event->is_complete());
}

TEST_F(ContextTest, SyncOnDropActsOnceAndParksItsFailure) {
  Share<CudaStream> stream = default_stream(ctx());
  auto event = new_event(ctx());
  ASSERT_TRUE(event.has_value());
  size_t mark = subdrv_call_log_size();
  { auto nothing = SyncOnDrop::record_event(nullptr, *stream); }
  { auto nothing = SyncOnDrop::sync_stream(nullptr); }
  EXPECT_TRUE(calls_since(mark).empty());

  {
    // Both guards are destroyed at the end of the block, yet the log below holds a single
    // cuEventRecord: the one moved from has nothing left to do.
    auto first = SyncOnDrop::record_event(&*event, *stream);
    auto moved = std::move(first);  // only the guard moved to acts
  }
  { auto sync = SyncOnDrop::sync_stream(&*stream); }
  EXPECT_EQ(calls_since(mark, binding_calls),
            (std::vector<std::string>{"cuEventRecord", "cuStreamSynchronize"}));

  // The guard acts in its destructor, which cannot return a result, so check_err() is where the
  // failure turns up.
  subdrv_fail_call("cuEventRecord", 1, 1, injected_code);
  { auto failing = SyncOnDrop::record_event(&*event, *stream); }
  EXPECT_EQ(ctx()->check_err().error().code, injected_code);
}

TEST_F(ContextTest, DeviceQueriesCheckTheParkedErrorFirst) {
  auto name = ctx()->name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
  EXPECT_TRUE(ctx()->uuid().has_value());
  EXPECT_EQ(ctx()->attribute(CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED).value(), 1);
  ctx()->park_error(DriverError{CUDA_ERROR_LAUNCH_TIMEOUT});
  // Takes the parked error with it; otherwise set_blocking_synchronize() below would return the
  // timeout and never reach cuCtxSetFlags.
  EXPECT_EQ(ctx()->attribute(CU_DEVICE_ATTRIBUTE_WARP_SIZE).error().code,
            CUDA_ERROR_LAUNCH_TIMEOUT);
  size_t mark = subdrv_call_log_size();
  ASSERT_TRUE(ctx()->set_blocking_synchronize().has_value());
  auto flags = calls_of(mark, "cuCtxSetFlags");
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].args[0], uint64_t{CU_CTX_SCHED_BLOCKING_SYNC});
}

}  // namespace
}  // namespace nuvex::testing
