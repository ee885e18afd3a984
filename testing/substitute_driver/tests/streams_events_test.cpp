/*
 * Drives streams, events, graph capture and cross-stream ordering through the CUDA driver API and
 * checks both the results and when they appear. Several tests hold a stream at a StreamGate, queue
 * work behind it, look at the state while that work is pending, then open the gate and
 * synchronise. The thread that holds the gate also opens it, so the opening has to come before any
 * call that waits for the held work, or the test would hang. Later tests cover several host
 * threads at once, the size of the ordering records, and ordering that must outlive a destroyed
 * stream.
 */
#include <thread>

#include "driver_fixture.hpp"
#include "substitute_control/stream_gate.hpp"

namespace {

using substitute_control::StreamGate;

// Shows asynchrony by looking at the event, the stream and the memory while the gate is closed,
// and order by what a copy queued behind the kernel finds.
TEST_F(DriverTest, StreamRunsWorkAsynchronouslyAndInOrder) {
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  CUevent done = nullptr;
  ASSERT_EQ(cuEventCreate(&done, CU_EVENT_DEFAULT), CUDA_SUCCESS);
  const uint32_t n = 256, value = 42;
  CUdeviceptr out = alloc(n * 4);
  // Known zeros, written before the gate closes, let the later read tell "not yet run" from
  // "filled with 42".
  ASSERT_EQ(cuMemsetD32_v2(out, 0, n), CUDA_SUCCESS);

  // The calls return while the gate holds their work: launches do not block.
  StreamGate gate;
  ASSERT_EQ(gate.hold(stream), CUDA_SUCCESS);
  void* out_arg = &out;
  // 4 blocks of 64 threads give 256 threads, one for each of the n elements.
  ASSERT_EQ(launch(kernel("fill_u32"), stream, {const_cast<uint32_t*>(&n), const_cast<uint32_t*>(&value), out_arg},
                   4, 64),
            CUDA_SUCCESS);
  ASSERT_EQ(cuEventRecord(done, stream), CUDA_SUCCESS);
  EXPECT_EQ(cuEventQuery(done), CUDA_ERROR_NOT_READY);
  EXPECT_EQ(cuStreamQuery(stream), CUDA_ERROR_NOT_READY);
  EXPECT_EQ(read<uint32_t>(out, n), std::vector<uint32_t>(n, 0)) << "the kernel ran before its turn";

  // A copy into pageable memory returns only once it ran, after the kernel.
  gate.open();
  std::vector<uint32_t> host(n, 0);
  // With the gate still closed this call would block the one thread that can open it. The copy is
  // queued behind the fill, so finding 42 everywhere also proves the order within the stream.
  ASSERT_EQ(cuMemcpyDtoHAsync_v2(host.data(), out, n * 4, stream), CUDA_SUCCESS);
  EXPECT_EQ(host, std::vector<uint32_t>(n, value));
  // The event was recorded ahead of the copy, which has already run, so the event and the stream
  // must both be complete from here on.
  EXPECT_EQ(cuEventSynchronize(done), CUDA_SUCCESS);
  EXPECT_EQ(cuEventQuery(done), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamQuery(stream), CUDA_SUCCESS);

  EXPECT_EQ(cuMemFree_v2(out), CUDA_SUCCESS);
  EXPECT_EQ(cuEventDestroy_v2(done), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
}

// The source buffer is overwritten while the copy is still held, so the device can end up with 1,
// 2, 3, 4 only if the bytes were taken during the call.
TEST_F(DriverTest, StagedHostToDeviceCopyLetsTheCallerReuseItsBuffer) {
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  CUdeviceptr buffer = alloc(16);
  StreamGate gate;
  ASSERT_EQ(gate.hold(stream), CUDA_SUCCESS);
  std::vector<uint32_t> host{1, 2, 3, 4};
  ASSERT_EQ(cuMemcpyHtoDAsync_v2(buffer, host.data(), 16, stream), CUDA_SUCCESS);
  // Assigning the same number of elements reuses the vector's storage, so the 99s land at the very
  // address given to the copy. A copy that read its source late would deliver them.
  host.assign(4, 99);  // before the copy has run
  gate.open();
  ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
  EXPECT_EQ(read<uint32_t>(buffer, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(cuMemFree_v2(buffer), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
}

TEST_F(DriverTest, StreamWaitEventOrdersWorkAcrossStreams) {
  CUstream producer = nullptr, consumer = nullptr;
  ASSERT_EQ(cuStreamCreate(&producer, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamCreate(&consumer, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  CUevent filled = nullptr;
  ASSERT_EQ(cuEventCreate(&filled, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
  const uint32_t n = 64;
  CUdeviceptr values = alloc(n * 4);
  // A starting value of 0 makes a consumer that ran too early visible: it would leave 0 + 1 = 1.0,
  // where the right order gives 2 + 1 = 3.0.
  ASSERT_EQ(cuMemsetD32Async(values, 0, n, producer), CUDA_SUCCESS);

  // The producer's fill waits at the gate until the consumer's work is queued.
  StreamGate gate;
  ASSERT_EQ(gate.hold(producer), CUDA_SUCCESS);
  ASSERT_EQ(cuMemsetD32Async(values, 0x40000000u /* 2.0f */, n, producer), CUDA_SUCCESS);
  // The record must be queued before the wait below: a wait on an event that was never recorded
  // orders nothing.
  ASSERT_EQ(cuEventRecord(filled, producer), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamWaitEvent(consumer, filled, 0), CUDA_SUCCESS);
  void* values_arg = &values;
  ASSERT_EQ(launch(kernel("add_one_f32"), consumer, {const_cast<uint32_t*>(&n), values_arg}, 1, n), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamQuery(consumer), CUDA_ERROR_NOT_READY) << "the consumer does not wait for the event";
  gate.open();
  // Waiting for the consumer alone is enough, because its kernel cannot start before the
  // producer's fill is done.
  ASSERT_EQ(cuStreamSynchronize(consumer), CUDA_SUCCESS);
  EXPECT_EQ(read<float>(values, n), std::vector<float>(n, 3.0f)) << "the consumer ran before the producer's fill";

  EXPECT_EQ(cuMemFree_v2(values), CUDA_SUCCESS);
  EXPECT_EQ(cuEventDestroy_v2(filled), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(producer), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(consumer), CUDA_SUCCESS);
}

// Covers the ways an elapsed time can be refused (never recorded, still pending, timing disabled)
// as well as the one that gives a value.
TEST_F(DriverTest, EventsTimeTheWorkBetweenThem) {
  CUevent start = nullptr, end = nullptr, untimed = nullptr;
  ASSERT_EQ(cuEventCreate(&start, CU_EVENT_DEFAULT), CUDA_SUCCESS);
  ASSERT_EQ(cuEventCreate(&end, CU_EVENT_DEFAULT), CUDA_SUCCESS);
  ASSERT_EQ(cuEventCreate(&untimed, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
  float ms = -1;
  EXPECT_EQ(cuEventElapsedTime(&ms, start, end), CUDA_ERROR_INVALID_HANDLE) << "never recorded";

  // The sleep puts a least time between the events; the gate keeps the end
  // pending while it is asked for.
  StreamGate gate;
  ASSERT_EQ(cuEventRecord(start, nullptr), CUDA_SUCCESS);
  // Lies between the two records on the same stream, so it counts towards the measured time. The
  // check below asks for 49 ms rather than 50 to leave room for rounding.
  ASSERT_EQ(sleep_on(nullptr, 50), CUDA_SUCCESS);
  ASSERT_EQ(gate.hold(nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuEventRecord(end, nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuEventRecord(untimed, nullptr), CUDA_SUCCESS);
  EXPECT_EQ(cuEventElapsedTime(&ms, start, end), CUDA_ERROR_NOT_READY);
  gate.open();
  // `untimed` was recorded after `end` on the same stream, so its completion implies that of
  // `end`.
  ASSERT_EQ(cuEventSynchronize(untimed), CUDA_SUCCESS);
  ASSERT_EQ(cuEventElapsedTime(&ms, start, end), CUDA_SUCCESS);
  EXPECT_GE(ms, 49.0f);
  // Both events are complete here, so the refusal comes from CU_EVENT_DISABLE_TIMING and not from
  // pending work.
  EXPECT_EQ(cuEventElapsedTime(&ms, start, untimed), CUDA_ERROR_INVALID_HANDLE);

  for (CUevent e : {start, end, untimed}) EXPECT_EQ(cuEventDestroy_v2(e), CUDA_SUCCESS);
  EXPECT_EQ(cuEventDestroy_v2(start), CUDA_ERROR_INVALID_HANDLE);
}

TEST_F(DriverTest, NullStreamWaitsForBlockingStreamsButNotNonBlockingOnes) {
  CUstream blocking = nullptr, non_blocking = nullptr;
  ASSERT_EQ(cuStreamCreate(&blocking, CU_STREAM_DEFAULT), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamCreate(&non_blocking, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  CUevent on_null = nullptr;
  ASSERT_EQ(cuEventCreate(&on_null, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);

  StreamGate gate;
  // The gate stays closed across the null stream's record and wait. If the null stream waited for
  // non-blocking streams, the synchronise below would never return.
  ASSERT_EQ(gate.hold(non_blocking), CUDA_SUCCESS);
  ASSERT_EQ(cuEventRecord(on_null, nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuEventSynchronize(on_null), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamQuery(non_blocking), CUDA_ERROR_NOT_READY);
  gate.open();

  // The sleep keeps the blocking stream busy while the null stream's event is recorded. Only that
  // event is waited for, so finding the blocking stream idle afterwards shows that the null stream
  // waited for it.
  ASSERT_EQ(sleep_on(blocking, 40), CUDA_SUCCESS);
  ASSERT_EQ(cuEventRecord(on_null, nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuEventSynchronize(on_null), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamQuery(blocking), CUDA_SUCCESS);

  EXPECT_EQ(cuEventDestroy_v2(on_null), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(blocking), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(non_blocking), CUDA_SUCCESS);
}

// Host function for the graph test. A plain int is enough: both launches go to one stream, which
// runs them in order, and the test reads the count after synchronising.
void count_call(void* counter) { ++*static_cast<int*>(counter); }

// A kernel and a host function are recorded, shown not to have run, and then replayed twice. Each
// replay adds one to both the floats and the counter, so the two must agree on 2.
TEST_F(DriverTest, CapturedWorkReplaysOnEveryGraphLaunch) {
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  const uint32_t n = 8;
  CUdeviceptr values = alloc(n * 4);
  // All-zero bits are 0.0f, so integer zeros serve as the float starting value.
  ASSERT_EQ(cuMemsetD32_v2(values, 0, n), CUDA_SUCCESS);
  int host_calls = 0;

  ASSERT_EQ(cuStreamBeginCapture_v2(stream, CU_STREAM_CAPTURE_MODE_THREAD_LOCAL), CUDA_SUCCESS);
  CUstreamCaptureStatus status = CU_STREAM_CAPTURE_STATUS_NONE;
  ASSERT_EQ(cuStreamIsCapturing(stream, &status), CUDA_SUCCESS);
  EXPECT_EQ(status, CU_STREAM_CAPTURE_STATUS_ACTIVE);
  void* values_arg = &values;
  ASSERT_EQ(launch(kernel("add_one_f32"), stream, {const_cast<uint32_t*>(&n), values_arg}, 1, n), CUDA_SUCCESS);
  // The graph keeps the address of `host_calls`, not its value, so the variable has to outlive
  // every launch of the graph.
  ASSERT_EQ(cuLaunchHostFunc(stream, count_call, &host_calls), CUDA_SUCCESS);
  // A capturing stream has no running work to wait for, so synchronising is refused. The same call
  // succeeds once the capture has ended.
  EXPECT_EQ(cuStreamSynchronize(stream), CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED);
  CUgraph graph = nullptr;
  ASSERT_EQ(cuStreamEndCapture(stream, &graph), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
  EXPECT_EQ(read<float>(values, n), std::vector<float>(n, 0.0f)) << "captured work must not run";

  CUgraphExec exec = nullptr;
  ASSERT_EQ(cuGraphInstantiateWithFlags(&exec, graph, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuGraphLaunch(exec, stream), CUDA_SUCCESS);
  ASSERT_EQ(cuGraphLaunch(exec, stream), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamSynchronize(stream), CUDA_SUCCESS);
  EXPECT_EQ(read<float>(values, n), std::vector<float>(n, 2.0f));
  EXPECT_EQ(host_calls, 2);

  EXPECT_EQ(cuGraphExecDestroy(exec), CUDA_SUCCESS);
  EXPECT_EQ(cuGraphDestroy(graph), CUDA_SUCCESS);
  EXPECT_EQ(cuMemFree_v2(values), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
}

}  // namespace

namespace {

// Each thread allocates, fills, increments, copies back and frees on a stream of its own, and
// counts mismatches. Results of the launches and copies are not checked one by one; a failed one
// shows up as wrong values.
TEST_F(DriverTest, ThreadsDrivingTheirOwnStreamsDoNotDisturbEachOther) {
  CUfunction fill = kernel("fill_u32"), add_one = kernel("add_one_f32");
  constexpr int kThreads = 4, kRounds = 20;
  // Each thread writes only its own element and the vector is read after the joins, so no lock is
  // needed.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The current context belongs to the calling thread, so every new thread has to set it
      // before its first driver call.
      cuCtxSetCurrent(context);
      CUstream stream = nullptr;
      cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING);
      for (int round = 0; round < kRounds; ++round) {
        // Sizes differ by thread (1000, 1097, 1194, 1291) and values by round, so data from
        // another thread or an earlier round does not pass for the right result.
        const uint32_t n = 1000 + 97 * t, value = 0x3F800000u + round;  // floats just above 1.0
        CUdeviceptr p = 0;
        if (cuMemAllocAsync(&p, n * 4, stream) != CUDA_SUCCESS) {
          ++wrong[t];
          continue;
        }
        void* fill_params[] = {const_cast<uint32_t*>(&n), const_cast<uint32_t*>(&value), &p};
        void* add_params[] = {const_cast<uint32_t*>(&n), &p};
        // Block counts round up to cover all n elements: for n = 1000 this is 8 blocks of 128 and
        // below 4 blocks of 256, 1024 threads each time.
        cuLaunchKernel(fill, (n + 127) / 128, 1, 1, 128, 1, 1, 0, stream, fill_params, nullptr);
        cuLaunchKernel(add_one, (n + 255) / 256, 1, 1, 256, 1, 1, 0, stream, add_params, nullptr);
        std::vector<float> host(n);
        // The target is pageable, so the call returns after the copy has run and `host` can be
        // read without a synchronise.
        cuMemcpyDtoHAsync_v2(host.data(), p, n * 4, stream);
        float expected;
        // Copies the bits instead of converting the number: in round 0, 0x3F800000 is 1.0f and the
        // expected result 2.0f.
        std::memcpy(&expected, &value, 4);
        expected += 1.0f;
        for (float v : host) wrong[t] += v != expected;
        cuMemFreeAsync(p, stream);
      }
      cuStreamSynchronize(stream);
      cuStreamDestroy_v2(stream);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// What a stream's work is ordered after names streams one by one. A stream
// destroyed with its work done can no longer matter and drops out, so that no
// stream operation costs more for every stream destroyed before it.
TEST_F(DriverTest, OrderingRecordsForgetStreamsDestroyedWithTheirWorkDone) {
  // The records' growth shows after any number of rounds; under a sanitizer
  // or an emulator each round's thread costs far more, and fewer rounds show
  // it as well.
  const int rounds = kSanitized || kEmulated ? 2000 : 20000;
  CUfunction empty = kernel("empty_kernel");
  CUstream main_stream = new_stream();
  CUevent forked = nullptr, joined = nullptr;
  ASSERT_EQ(cuEventCreate(&forked, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
  ASSERT_EQ(cuEventCreate(&joined, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
  const struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture and get the kernel, stream and
    // events as arguments.
    void (*round)(CUfunction empty, CUstream main_stream, CUevent forked, CUevent joined);
  } cases[] = {
      {"fork/join of short-lived non-blocking streams",
       [](CUfunction empty, CUstream main_stream, CUevent forked, CUevent joined) {
         CUstream side = nullptr;
         cuStreamCreate(&side, CU_STREAM_NON_BLOCKING);
         cuEventRecord(forked, main_stream);
         cuStreamWaitEvent(side, forked, 0);
         cuLaunchKernel(empty, 1, 1, 1, 1, 1, 1, 0, side, nullptr, nullptr);
         cuEventRecord(joined, side);
         cuStreamWaitEvent(main_stream, joined, 0);
         // The side stream may still have work queued here. Main waits for `joined`, so
         // synchronising main below covers that work too.
         cuStreamDestroy_v2(side);
         cuStreamSynchronize(main_stream);
       }},
      {"short-lived blocking streams with null-stream work",
       [](CUfunction empty, CUstream, CUevent, CUevent) {
         CUstream side = nullptr;
         cuStreamCreate(&side, CU_STREAM_DEFAULT);
         cuLaunchKernel(empty, 1, 1, 1, 1, 1, 1, 0, side, nullptr, nullptr);
         // No events are needed: null-stream work is ordered after the blocking stream's kernel,
         // so synchronising the null stream finishes both.
         cuLaunchKernel(empty, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr);
         cuStreamDestroy_v2(side);
         cuStreamSynchronize(nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round ends synchronised, so the next one lets go of its stream.
    for (int i = 0; i < rounds; ++i) c.round(empty, main_stream, forked, joined);
    // The bound does not depend on `rounds`; a record that kept an entry for each destroyed stream
    // would grow with them, to thousands.
    EXPECT_LE(subdrv_largest_ordering_record(), 3u) << "the main, the null and the last side stream at most";
  }
  EXPECT_EQ(cuEventDestroy_v2(forked), CUDA_SUCCESS);
  EXPECT_EQ(cuEventDestroy_v2(joined), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(main_stream), CUDA_SUCCESS);
}

// Work queued on a stream before it is destroyed stays ordered before what
// waited for it: its allocation, while the stream is still held, and its free,
// after the stream is gone, for the memory the free gave back to the pool.
TEST_F(DriverTest, WorkOfADestroyedStreamStaysOrderedBeforeWhatWaitedForIt) {
  constexpr size_t kBytes = 1000;
  CUstream waiting = new_stream();
  CUevent recorded = nullptr;
  ASSERT_EQ(cuEventCreate(&recorded, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);

  CUstream allocating = new_stream();
  StreamGate gate;
  ASSERT_EQ(gate.hold(allocating), CUDA_SUCCESS);
  CUdeviceptr p = 0;
  ASSERT_EQ(cuMemAllocAsync(&p, kBytes, allocating), CUDA_SUCCESS);
  ASSERT_EQ(cuEventRecord(recorded, allocating), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamDestroy_v2(allocating), CUDA_SUCCESS);
  // The recording stream is already destroyed but its allocation is still held at the gate. The
  // event alone has to carry the order, or the memset below would use `p` before its allocation
  // was reached.
  ASSERT_EQ(cuStreamWaitEvent(waiting, recorded, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuMemsetD8Async(p, 7, kBytes, waiting), CUDA_SUCCESS);
  gate.open();
  EXPECT_EQ(cuStreamSynchronize(waiting), CUDA_SUCCESS) << "the use waited for the allocation";
  EXPECT_EQ(logged_fault(), "");

  CUstream freeing = new_stream();
  // At this point `recorded` still stands for the allocation, which orders the free after it.
  // Recording it again below makes it stand for the free.
  ASSERT_EQ(cuStreamWaitEvent(freeing, recorded, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuMemFreeAsync(p, freeing), CUDA_SUCCESS);
  ASSERT_EQ(cuEventRecord(recorded, freeing), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamDestroy_v2(freeing), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamDestroy_v2(new_stream()), CUDA_SUCCESS);  // the driver has let go of the freeing stream
  // Orders `waiting` after the free, which is what entitles its next allocation to the freed
  // memory. Without this wait the pool would have to hand out fresh memory.
  ASSERT_EQ(cuStreamWaitEvent(waiting, recorded, 0), CUDA_SUCCESS);
  CUdeviceptr q = 0;
  ASSERT_EQ(cuMemAllocAsync(&q, kBytes, waiting), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamSynchronize(waiting), CUDA_SUCCESS);
  // The pool marks reused memory with 0xDD and fresh memory with 0xCB, so the contents tell where
  // `q` came from.
  EXPECT_EQ(read<uint8_t>(q, kBytes), std::vector<uint8_t>(kBytes, 0xDD)) << "the freed memory, reused";
  EXPECT_EQ(cuMemFreeAsync(q, waiting), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamSynchronize(waiting), CUDA_SUCCESS);
  EXPECT_EQ(cuEventDestroy_v2(recorded), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(waiting), CUDA_SUCCESS);
}

}  // namespace
