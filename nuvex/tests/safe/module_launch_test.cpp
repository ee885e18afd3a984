// Modules, functions, LaunchArgs and the fuel check after launches on a
// fuel-check stream.
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>

#include "nuvex/layer_counters.hpp"
#include "nuvex/driver/sys.hpp"
#include "errors/panic.hpp"
#include "safe_fixture.hpp"

namespace nuvex::testing {
namespace {

// Runs the layer's module loads, kernel launches and fuel check on the substitute driver and
// compares what its call log recorded. A test marks the log, performs one operation and checks the
// calls after the mark, often leaving out the two context-binding calls listed here. Whatever is
// not under test, such as the context, module and kernel, has to exist before the mark, because
// the fixture makes the context and module on first use. The fuel counter belongs to the process
// rather than to a context, so tests that leave it nonzero set it back to 0.
const std::vector<std::string> binding_calls = {"cuCtxGetCurrent", "cuCtxSetCurrent"};

// A file that cannot be opened yields an empty vector, not an error. The braces pick the vector's
// iterator-range constructor, since stream iterators do not convert to char.
std::vector<char> file_bytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The counter is a plain exported integer, hence the atomic_ref. Relaxed order is enough because
// no other data is published through it.
void set_fuel_used(uint64_t fuel) {
  std::atomic_ref<uint64_t>(__nuvex_fuel_used).store(fuel, std::memory_order_relaxed);
}
uint64_t fuel_used() {
  return std::atomic_ref<uint64_t>(__nuvex_fuel_used).load(std::memory_order_relaxed);
}

// The device-side budget of a loaded test image (device addresses are host
// addresses under the substitute driver).
uint64_t& fuel_budget(const Share<CudaModule>& module) {
  // Stays 0 unless the lookup fills it in, so the returned reference depends on the image defining
  // "fuel_budget". The reference must not be used after the module is unloaded.
  CUdeviceptr address = 0;
  size_t bytes = 0;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this function returns
  // a reference.
  EXPECT_EQ(sys::cuModuleGetGlobal_v2(&address, &bytes, module->module_handle, "fuel_budget"),
            CUDA_SUCCESS);
  return *reinterpret_cast<uint64_t*>(address);
}

class LaunchTest : public SafeTest {
 protected:
  // The fixture's module, loaded on first use (the fixture releases it).
  Share<CudaModule>& module(const char* image = NUVEX_TEST_IMAGE) {
    // The method hides the fixture's member of the same name, so the member needs its qualified
    // name here and in the tests that reset it.
    Share<CudaModule>& held = SafeTest::module;
    // The image argument counts only while nothing is held. Later calls return the held module
    // whatever image they name, so a test that wants another image must ask for it first.
    if (!held) {
      auto loaded = load_module(ctx(), Ptx::from_file(image));
      EXPECT_TRUE(loaded.has_value());
      if (loaded) held = std::move(*loaded);
    }
    return held;
  }
  // Loads the module if need be. A failed lookup throws from value() and so fails the test.
  CudaFunction kernel(const char* name) { return load_function(module(), name).value(); }
};

TEST_F(LaunchTest, ModulesLoadFromEachFormOfPtx) {
  struct Case {
    const char* name;
    Ptx ptx;
    const char* entry;
  };
  std::vector<Case> cases;
  // A path goes to the driver as a path, while image bytes and source text are both loaded from
  // memory through cuModuleLoadData.
  cases.push_back({"file", Ptx::from_file(NUVEX_TEST_IMAGE), "cuModuleLoad"});
  cases.push_back({"image", Ptx::from_image(file_bytes(NUVEX_TEST_IMAGE)), "cuModuleLoadData"});
  cases.push_back({"text",
                   Ptx::from_src(".version 8.0\n.target sm_80\n.address_size 64\n"
                                 ".visible .entry empty_kernel()\n{\n  ret;\n}\n"),
                   "cuModuleLoadData"});
  // Creates the context now, so that the calls of its creation do not land behind the first case's
  // mark.
  ctx();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t mark = subdrv_call_log_size();
    auto loaded = load_module(ctx(), std::move(c.ptx));
    EXPECT_EQ(calls_since(mark, binding_calls), std::vector<std::string>{c.entry});
    ASSERT_TRUE(loaded.has_value());
    // One share is the fixture's and one the loaded module's. A count of 3 would mean the previous
    // case's module was still alive.
    EXPECT_EQ(ctx().share_count(), 2u);
    EXPECT_TRUE(load_function(*loaded, "empty_kernel").has_value());
  }
  EXPECT_EQ(ctx().share_count(), 1u) << "modules released their context shares";
}

TEST_F(LaunchTest, NamesWithNulBytesAndPathsThatAreNotTextPanic) {
  // The explicit length 8 keeps the NUL inside the view. Built from the literal alone, the name
  // would end at "fill" and nothing would be tested.
  EXPECT_THROW(static_cast<void>(load_function(module(), std::string_view("fill\0u32", 8))),
               rt::Panic);
  EXPECT_THROW(static_cast<void>(load_module(ctx(), Ptx::from_src(std::string("a\0b", 3)))),
               rt::Panic);
  size_t mark = subdrv_call_log_size();
  // Neither path is valid UTF-8: C0 AF is a two-byte spelling of 0x2F, the slash, and ED A0 80
  // encodes the surrogate U+D800.
  for (const char* overlong : {"/tmp/\xC0\xAF.so", "/tmp/\xED\xA0\x80.so"}) {
    EXPECT_THROW(static_cast<void>(load_module(ctx(), Ptx::from_file(overlong))), rt::Panic);
  }
  // The panic comes before the driver sees the path.
  EXPECT_TRUE(calls_of(mark, "cuModuleLoad").empty());
  // Text that is not ASCII is still text: the driver is asked.
  auto missing = load_module(ctx(), Ptx::from_file("/nonexistent/caf\xC3\xA9.so"));
  ASSERT_FALSE(missing.has_value());
  // Counted from the same mark as the refused paths, so the one call is the one for the missing
  // file.
  EXPECT_EQ(calls_of(mark, "cuModuleLoad").size(), 1u);
}

TEST_F(LaunchTest, FunctionLookupNeitherBindsNorTakesTheParkedError) {
  // Loaded before the error is parked and the log marked, which leaves nothing but the two lookups
  // in between.
  module();
  ctx()->park_error(DriverError{CUDA_ERROR_LAUNCH_TIMEOUT});
  size_t mark = subdrv_call_log_size();
  auto fill = load_function(module(), "fill_u32");
  ASSERT_TRUE(fill.has_value());
  // The function holds a share of its module, so the module outlives the fixture's own share for
  // as long as the function exists.
  EXPECT_EQ(module().share_count(), 2u);
  EXPECT_FALSE(load_function(module(), "no_such_kernel").has_value());
  // Compared without the binding_calls filter: a lookup that bound the context would show up here.
  EXPECT_EQ(calls_since(mark),
            (std::vector<std::string>{"cuModuleGetFunction", "cuModuleGetFunction"}));
  // The parked error outlasted a successful and a failed lookup, and the failed lookup did not
  // replace it.
  EXPECT_EQ(ctx()->check_err().error().code, CUDA_ERROR_LAUNCH_TIMEOUT);
}

TEST_F(LaunchTest, LastModuleShareUnloadsAndParksItsFailure) {
  module();
  size_t mark = subdrv_call_log_size();
  subdrv_fail_call("cuModuleUnload", 1, 1, injected_code);
  // Read while the module still exists; the reset below destroys it.
  const CUmodule handle = module()->module_handle;
  SafeTest::module.reset();
  auto unloads = calls_of(mark, "cuModuleUnload");
  ASSERT_EQ(unloads.size(), 1u);
  EXPECT_EQ(unloads[0].args[0], address_of(handle));
  // A release has no result to return its failure in, so the failure is parked on the context for
  // the next check_err.
  EXPECT_EQ(ctx()->check_err().error().code, injected_code);
  // The module gives its context share back even though the driver refused the unload.
  EXPECT_EQ(ctx().share_count(), 1u);
  context.reset();
  subdrv_reset(1);  // the module the driver refused to unload
}

TEST_F(LaunchTest, ArgumentsAreTheAddressesOfValuesAndDevicePointers) {
  Share<CudaStream> stream = default_stream(ctx());
  CudaFunction fill = kernel("fill_u32");
  auto out = alloc_zeros<uint32_t>(stream, 100);
  auto unused = alloc<uint32_t>(stream, 1);
  ASSERT_TRUE(out && unused);
  const uint32_t n = 70, value = 9, extra = 3;
  // Pushes a mixture of arguments just to inspect the pointer list; this one is not launched.
  auto args = prepare_launch(stream, fill);
  args.push_value(n).push_value(value).push_value(extra);
  args.push_slice_mut(*out).push_slice(*unused);
  // The list follows push order and holds addresses, not copies. The pushed values must therefore
  // outlive the launch, and a buffer must stay where it is, because its entry points at the
  // device_ptr field inside it.
  EXPECT_EQ(args.args(),
            (std::vector<void*>{(void*)&n, (void*)&value, (void*)&extra,
                                (void*)&out->raw().device_ptr, (void*)&unused->raw().device_ptr}));

  auto launch = prepare_launch(stream, fill);
  launch.push_value(n).push_value(value).push_slice_mut(*out);
  size_t mark = subdrv_call_log_size();
  // Two blocks of 64 give 128 threads for 70 elements. One block would be too few, and the surplus
  // threads 70 to 127 must leave the buffer alone.
  auto launched = launch.launch(LaunchConfig{.grid = {2, 1, 1}, .block = {64, 1, 1}});
  ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
  // The outer result says whether the launch worked. The inner optional is empty because no launch
  // events were asked for.
  EXPECT_FALSE(launched->has_value());
  auto logged = calls_of(mark, "cuLaunchKernel");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_STREQ(logged[0].kernel_name, "fill_u32");
  EXPECT_EQ(logged[0].grid[0], 2u);
  EXPECT_EQ(logged[0].block[0], 64u);
  auto host = memcpy_dtov(stream, *out).value();
  // The buffer began as 100 zeros, so exactly 70 nines shows that the count, value and pointer
  // reached the kernel in the right order.
  EXPECT_EQ(std::count(host.begin(), host.end(), 9u), 70);
}

TEST_F(LaunchTest, BufferEventsJoinTheLaunchOnlyInMultiStreamMode) {
  Share<CudaStream> stream = default_stream(ctx());
  CudaFunction fill = kernel("fill_u32");
  auto read = alloc<uint32_t>(stream, 4);
  auto written = alloc<uint32_t>(stream, 4);
  // Buffers keep the choice in force when they were allocated: the two above have events, the one
  // below has none and adds nothing to either list.
  ctx()->disable_event_tracking();
  auto plain = alloc<uint32_t>(stream, 4);
  ASSERT_TRUE(read && written && plain);
  {
    auto args = prepare_launch(stream, fill);
    args.push_slice(*read).push_slice_mut(*written).push_slice_mut(*plain);
    EXPECT_TRUE(args.waits().empty());
    EXPECT_TRUE(args.records().empty());
  }
  // A second stream puts the context into multi-stream mode.
  auto other = new_stream(ctx());
  ASSERT_TRUE(other.has_value());
  auto args = prepare_launch(stream, fill);
  args.push_slice(*read).push_slice_mut(*written).push_slice_mut(*plain);
  // A buffer that is read waits on its last write alone. One that is written waits on earlier
  // reads and writes, which makes three waits here.
  EXPECT_EQ(args.waits(),
            (std::vector<const CudaEvent*>{&*read->write_event(), &*written->read_event(),
                                           &*written->write_event()}));
  // Each tracked buffer records the event of its own kind of use, for later operations to wait on.
  EXPECT_EQ(args.records(),
            (std::vector<const CudaEvent*>{&*read->read_event(), &*written->write_event()}));

  const uint32_t n = 4, value = 1;
  auto launch = prepare_launch(stream, fill);
  launch.push_value(n).push_value(value).push_slice_mut(*written);
  size_t mark = subdrv_call_log_size();
  ASSERT_TRUE(launch.launch(LaunchConfig{}).has_value());
  // One written buffer costs two waits before the kernel and one record after it. A record placed
  // earlier would not cover the kernel's writes.
  EXPECT_EQ(calls_since(mark, binding_calls),
            (std::vector<std::string>{"cuStreamWaitEvent", "cuStreamWaitEvent", "cuLaunchKernel",
                                      "cuEventRecord"}));

  subdrv_fail_call("cuEventRecord", 1, 1, injected_code);
  auto failed = launch.launch(LaunchConfig{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, injected_code) << "a launch returns its record failures at once";
  // The failure was returned, so it must not be parked as well, or the caller would meet it twice.
  EXPECT_TRUE(ctx()->check_err().has_value());
}

TEST_F(LaunchTest, LaunchEventsBracketTheKernel) {
  Share<CudaStream> stream = default_stream(ctx());
  CudaFunction sleep = kernel("sleep_ms");
  const uint32_t milliseconds = 20;
  auto args = prepare_launch(stream, sleep);
  args.push_value(milliseconds).record_launch_events(CU_EVENT_DEFAULT);
  auto launched = args.launch(LaunchConfig{});
  ASSERT_TRUE(launched.has_value() && launched->has_value());
  // The first dereference opens the result, the second the optional pair of events.
  auto& [start, end] = **launched;
  // The kernel sleeps 20 ms. The bound of 15 leaves room for timer error, and there is no upper
  // bound because a busy machine may take longer.
  EXPECT_GE(start.elapsed_ms(end).value(), 15.0f);
}

TEST_F(LaunchTest, PlainStreamsNeverRunTheFuelCheck) {
  Share<CudaStream> stream = default_stream(ctx());
  CudaFunction empty = kernel("empty_kernel");
  // A nonzero value, since a fuel check would take it and leave 0.
  set_fuel_used(123);
  size_t mark = subdrv_call_log_size();
  ASSERT_TRUE(prepare_launch(stream, empty).launch(LaunchConfig{}).has_value());
  // Not even the lookup of "finalize_kernel" is made.
  EXPECT_EQ(calls_since(mark, binding_calls), std::vector<std::string>{"cuLaunchKernel"});
  EXPECT_EQ(fuel_used(), 123u);
  set_fuel_used(0);
}

TEST_F(LaunchTest, FuelCheckHandsOverTheFuelAndReleasesInOrder) {
  Share<CudaStream> stream = fuel_check_stream(ctx());
  CudaFunction empty = kernel("empty_kernel");
  fuel_budget(module()) = 100;
  set_fuel_used(40);
  size_t mark = subdrv_call_log_size();
  auto launched = prepare_launch(stream, empty).launch(LaunchConfig{});
  ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
  EXPECT_EQ(fuel_used(), 0u);

  // What releasing one tracked buffer costs: a wait on each of its events, the free, then the end
  // of both events.
  const std::vector<std::string> buffer_release = {"cuStreamWaitEvent", "cuStreamWaitEvent",
                                                   "cuMemFreeAsync", "cuEventDestroy_v2",
                                                   "cuEventDestroy_v2"};
  // With one stream the writes and the finalize launch wait on nothing, and that launch records
  // nothing. The releases wait on both events all the same.
  std::vector<std::string> expected = {
      "cuLaunchKernel", "cuModuleGetFunction",
      // fuel_taken
      "cuMemAllocAsync", "cuEventCreate", "cuEventCreate", "cuMemcpyHtoDAsync_v2", "cuEventRecord",
      // spare_word, fuel_exhausted
      "cuMemAllocAsync", "cuEventCreate", "cuEventCreate", "cuMemsetD8Async", "cuEventRecord",
      "cuMemAllocAsync", "cuEventCreate", "cuEventCreate", "cuMemsetD8Async", "cuEventRecord",
      "cuLaunchKernel", "cuMemcpyDtoHAsync_v2", "cuEventRecord"};
  for (int i = 0; i < 3; ++i)
    expected.insert(expected.end(), buffer_release.begin(), buffer_release.end());
  EXPECT_EQ(calls_since(mark, binding_calls), expected);

  auto allocs = calls_of(mark, "cuMemAllocAsync");
  auto frees = calls_of(mark, "cuMemFreeAsync");
  auto launches = calls_of(mark, "cuLaunchKernel");
  ASSERT_EQ(allocs.size(), 3u);
  ASSERT_EQ(frees.size(), 3u);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_STREQ(launches[1].kernel_name, "finalize_kernel");
  // A single thread, so the finalize kernel's body runs once and the fuel is subtracted once.
  EXPECT_EQ(launches[1].grid[0] * launches[1].grid[1] * launches[1].grid[2], 1u);
  EXPECT_EQ(launches[1].block[0] * launches[1].block[1] * launches[1].block[2], 1u);
  ASSERT_EQ(launches[1].param_count, 3u);
  // The three parameters are 8-byte device addresses in allocation order: fuel_taken, spare_word,
  // fuel_exhausted. The frees run the other way, so parameter 0 matches frees[2].
  for (int i = 0; i < 3; ++i) {
    uint64_t param = 0;
    std::memcpy(&param, launches[1].param_bytes + 8 * i, 8);
    EXPECT_EQ(param, allocs[i].out_value) << "parameter " << i;
    EXPECT_EQ(frees[2 - i].args[0], allocs[i].out_value) << "released in reverse";
  }
  // Argument 1 of the copy is its source: the verdict is read from the third buffer,
  // fuel_exhausted.
  EXPECT_EQ(calls_of(mark, "cuMemcpyDtoHAsync_v2")[0].args[1], allocs[2].out_value);
  EXPECT_EQ(fuel_budget(module()), 60u) << "the device was handed the 40 taken";
}

TEST_F(LaunchTest, FuelCheckOrdersItsBuffersInMultiStreamMode) {
  Share<CudaStream> stream = fuel_check_stream(ctx());
  auto other = new_stream(ctx());
  ASSERT_TRUE(other.has_value());
  CudaFunction empty = kernel("empty_kernel");
  size_t mark = subdrv_call_log_size();
  ASSERT_TRUE(prepare_launch(stream, empty).launch(LaunchConfig{}).has_value());

  // Between the two launches: fuel_taken's copy and the two fills, each
  // waiting on the buffer's read and write events first; then the finalize
  // launch waits on all six and records the three write events.
  std::vector<std::string> around_finalize;
  bool after_main = false;
  for (const std::string& call : calls_since(mark, binding_calls)) {
    // Drops everything up to and including the main launch; the next cuLaunchKernel is the
    // finalize launch and is kept.
    if (call == "cuLaunchKernel" && !after_main) {
      after_main = true;
      continue;
    }
    if (!after_main) continue;
    // Stops at the read-back itself. Its wait comes just before it and has already been collected,
    // which is why the expected list ends with one.
    if (call == "cuMemcpyDtoHAsync_v2") break;
    // Allocations and event creations are left out, as this test is about ordering between
    // streams.
    if (call == "cuStreamWaitEvent" || call == "cuEventRecord" || call == "cuLaunchKernel" ||
        call.starts_with("cuMemcpy") || call.starts_with("cuMemset")) {
      around_finalize.push_back(call);
    }
  }
  std::vector<std::string> expected;
  for (const char* write : {"cuMemcpyHtoDAsync_v2", "cuMemsetD8Async", "cuMemsetD8Async"}) {
    expected.insert(expected.end(),
                    {"cuStreamWaitEvent", "cuStreamWaitEvent", write, "cuEventRecord"});
  }
  // Three buffers are passed as writable, each with a read and a write event to wait on, which
  // makes six.
  expected.insert(expected.end(), 6, "cuStreamWaitEvent");
  expected.push_back("cuLaunchKernel");
  expected.insert(expected.end(), 3, "cuEventRecord");
  expected.push_back("cuStreamWaitEvent");  // the read-back waits on fuel_exhausted's write
  EXPECT_EQ(around_finalize, expected);
}

TEST_F(LaunchTest, FuelCheckVerdictDecidesTheResult) {
  struct Case {
    const char* name;
    uint64_t budget;
    uint64_t fuel;
    std::optional<CUresult> main_failure;
    std::optional<CUresult> expected_failure;
  };
  // Using exactly the budget passes, 100 of 100, while 11 of 10 does not. The last two rows show
  // that a failed main launch is still followed by the check, and that running out of fuel then
  // replaces the main error.
  const std::vector<Case> cases = {
      {"within budget", 100, 100, std::nullopt, std::nullopt},
      {"over budget", 10, 11, std::nullopt, QEV_ERROR_OUT_OF_FUEL},
      {"main fails, check passes", 100, 1, CUDA_ERROR_INVALID_VALUE, CUDA_ERROR_INVALID_VALUE},
      {"main fails, check fails", 0, 1, CUDA_ERROR_INVALID_VALUE, QEV_ERROR_OUT_OF_FUEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Share<CudaStream> stream = fuel_check_stream(ctx());
    CudaFunction sleep = kernel("sleep_ms");
    // kernel() has loaded the module by now, so this sets the budget of the image about to be
    // launched.
    fuel_budget(module()) = c.budget;
    set_fuel_used(c.fuel);
    // Hits the first launch call after this point, the main kernel. The finalize launch is the
    // second and goes through.
    if (c.main_failure) subdrv_fail_call("cuLaunchKernel", 1, 1, *c.main_failure);
    const uint32_t milliseconds = 0;
    auto args = prepare_launch(stream, sleep);
    // Launch events give the main result some content, so that a check that replaced the result
    // would be noticed.
    args.push_value(milliseconds).record_launch_events(CU_EVENT_DEFAULT);
    auto launched = args.launch(LaunchConfig{});
    EXPECT_EQ(fuel_used(), 0u) << "taken even when the check fails";
    if (c.expected_failure) {
      ASSERT_FALSE(launched.has_value());
      EXPECT_EQ(launched.error().code, *c.expected_failure);
    } else {
      ASSERT_TRUE(launched.has_value());
      EXPECT_TRUE(launched->has_value()) << "the main result comes back unchanged";
    }
    EXPECT_TRUE(ctx()->check_err().has_value());
    // Lets the next case load its own module. The kernel still holds a share, so the unload
    // happens when this iteration's locals go.
    SafeTest::module.reset();
  }
}

TEST_F(LaunchTest, ModulesWithoutFinalizeKernelLaunchWithoutACheck) {
  Share<CudaStream> stream = fuel_check_stream(ctx());
  // Must be the first use of module(): kernel() below then finds this image held instead of
  // loading the default one.
  module(NUVEX_NO_FINALIZE_IMAGE);
  CudaFunction empty = kernel("empty_kernel");
  set_fuel_used(77);
  size_t mark = subdrv_call_log_size();
  ASSERT_TRUE(prepare_launch(stream, empty).launch(LaunchConfig{}).has_value());
  // The lookup is tried and fails, and the launch still succeeds with no further calls.
  EXPECT_EQ(calls_since(mark, binding_calls),
            (std::vector<std::string>{"cuLaunchKernel", "cuModuleGetFunction"}));
  // With no finalize kernel to hand the fuel to, the counter is left as it was.
  EXPECT_EQ(fuel_used(), 77u);

  subdrv_fail_call("cuLaunchKernel", 1, 1, CUDA_ERROR_INVALID_VALUE);
  auto failed = prepare_launch(stream, empty).launch(LaunchConfig{});
  EXPECT_EQ(failed.error().code, CUDA_ERROR_INVALID_VALUE);
  set_fuel_used(0);
}

TEST_F(LaunchTest, FuelCheckedLaunchReportsEachFailureOnce) {
  // Makes and releases everything itself, as fail_each_call requires, so module load, launch,
  // check and releases each get their turn to fail.
  auto launch_on_fuel_check_stream = [](Share<CudaContext>& c) -> DriverResult<void> {
    auto module = load_module(c, Ptx::from_file(NUVEX_TEST_IMAGE));
    if (!module) return std::unexpected(module.error());
    auto empty = load_function(*module, "empty_kernel");
    if (!empty) return std::unexpected(empty.error());
    Share<CudaStream> stream = fuel_check_stream(c);
    auto launched = prepare_launch(stream, *empty).launch(LaunchConfig{});
    if (!launched) return std::unexpected(launched.error());
    return {};
  };
  // The unary plus turns both lambdas into plain function pointers, giving the list one element
  // type. The second sets the stream count that means multi-stream mode, without making a stream.
  for (auto prepare :
       {+[](Share<CudaContext>&) {}, +[](Share<CudaContext>& c) { c->stream_count.store(1); }}) {
    auto outcomes = fail_each_call(prepare, launch_on_fuel_check_stream);
    // A failed lookup of "finalize_kernel" skips the check silently.
    expect_each_failure_reported_once(outcomes, {{"cuModuleGetFunction", 2}});
    // The first lookup is for "empty_kernel", the second for "finalize_kernel". This confirms that
    // the second was really made and failed, so the exemption above stands for something.
    ASSERT_NE(find_outcome(outcomes, "cuModuleGetFunction", 2), nullptr);
    // The finalize launch is a step of the check: its failure is the result.
    const InjectedOutcome* finalize = find_outcome(outcomes, "cuLaunchKernel", 2);
    ASSERT_NE(finalize, nullptr);
    EXPECT_TRUE(finalize->returned);
  }
  // fail_each_call ends with a bare subdrv_reset; this also sets the memory-pool attribute, as
  // SetUp does.
  reset_driver();
}

}  // namespace
}  // namespace nuvex::testing
