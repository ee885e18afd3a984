/*
 * Checks the thin wrappers in nuvex::result against the fake driver. A table pairs each listed
 * entry point with a call of its wrapper, and one test runs the whole table to see that the right
 * function is called and its code comes back unchanged. The other tests look closer at selected
 * wrappers: argument order, out values, the missing context and the cleaning of device names. They
 * first load the fake with a status, name or context, then call the wrapper, then read what the
 * fake recorded, which is overwritten by the next driver call.
 */
#include <functional>
#include <optional>
#include <string>

#include "fake_driver.hpp"
#include "nuvex/driver/result.hpp"
#include "test_support/panic_message.hpp"

namespace {

using nuvex::DriverError;
namespace result = nuvex::result;

// Reduces results of different value types to one type, so that wrappers returning a device, a
// pair or nothing fit the same table. nullopt stands for success, and the value itself is dropped.
template <class T>
std::optional<DriverError> error_of(const nuvex::DriverResult<T>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

using SizePair = std::pair<std::size_t, std::size_t>;
using IntPair = std::pair<std::int32_t, std::int32_t>;

// Made-up handles, never dereferenced here. They differ from one another so that a mixed-up
// argument shows when compared with last_args.
CUstream const some_stream = reinterpret_cast<CUstream>(0x5000);
CUevent const some_event = reinterpret_cast<CUevent>(0x6000);
CUfunction const some_function = reinterpret_cast<CUfunction>(0x7000);

// entry_point is the exact name the fake reports, version suffix included: cuMemAlloc_v2 and
// cuMemAlloc would not match.
struct WrapperCase {
  const char* entry_point;
  std::function<std::optional<DriverError>()> call;
};

// A wrapper is covered by the pass-through test only if it has a row here. The arguments are
// mostly fillers such as null handles and small sizes, because that test looks only at the entry
// point's name and the returned code.
const WrapperCase wrapper_cases[] = {
    {"cuInit", [] { return error_of(result::init()); }},
    {"cuDeviceGet", [] { return error_of(result::device::get(0)); }},
    {"cuDeviceGetCount", [] { return error_of(result::device::get_count()); }},
    {"cuDeviceTotalMem_v2", [] { return error_of(result::device::total_mem(0)); }},
    {"cuDeviceGetAttribute",
     [] { return error_of(result::device::get_attribute(0, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED)); }},
    {"cuDeviceGetName", [] { return error_of(result::device::get_name(0)); }},
    {"cuDeviceGetUuid", [] { return error_of(result::device::get_uuid(0)); }},
    {"cuFuncSetAttribute",
     [] {
       return error_of(result::function::set_function_attribute(
           some_function, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, 1024));
     }},
    {"cuFuncSetCacheConfig",
     [] { return error_of(result::function::set_function_cache_config(some_function, CU_FUNC_CACHE_PREFER_L1)); }},
    {"cuOccupancyAvailableDynamicSMemPerBlock",
     [] { return error_of(result::occupancy::available_dynamic_shared_mem_per_block(some_function, 2, 128)); }},
    {"cuOccupancyMaxActiveBlocksPerMultiprocessor",
     [] { return error_of(result::occupancy::max_active_block_per_multiprocessor(some_function, 128, 0)); }},
    {"cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags",
     [] {
       return error_of(result::occupancy::max_active_block_per_multiprocessor_with_flags(some_function, 128, 0, 1));
     }},
    {"cuOccupancyMaxPotentialBlockSize",
     [] { return error_of(result::occupancy::max_potential_block_size(some_function, nullptr, 0, 0)); }},
    {"cuOccupancyMaxPotentialBlockSizeWithFlags",
     [] { return error_of(result::occupancy::max_potential_block_size_with_flags(some_function, nullptr, 0, 0, 1)); }},
    {"cuOccupancyMaxActiveClusters",
     [] { return error_of(result::occupancy::max_active_clusters(some_function, {}, some_stream)); }},
    {"cuOccupancyMaxPotentialClusterSize",
     [] { return error_of(result::occupancy::max_potential_cluster_size(some_function, {}, some_stream)); }},
    {"cuDevicePrimaryCtxRetain", [] { return error_of(result::primary_ctx::retain(0)); }},
    {"cuDevicePrimaryCtxRelease_v2", [] { return error_of(result::primary_ctx::release(0)); }},
    {"cuCtxSetCurrent", [] { return error_of(result::ctx::set_current(nullptr)); }},
    {"cuCtxGetCurrent", [] { return error_of(result::ctx::get_current()); }},
    {"cuCtxSetFlags", [] { return error_of(result::ctx::set_flags(CU_CTX_SCHED_BLOCKING_SYNC)); }},
    {"cuCtxSynchronize", [] { return error_of(result::ctx::synchronize()); }},
    {"cuStreamCreate", [] { return error_of(result::stream::create(CU_STREAM_NON_BLOCKING)); }},
    {"cuStreamSynchronize", [] { return error_of(result::stream::synchronize(some_stream)); }},
    {"cuStreamDestroy_v2", [] { return error_of(result::stream::destroy(some_stream)); }},
    {"cuStreamWaitEvent", [] { return error_of(result::stream::wait_event(some_stream, some_event, 0)); }},
    {"cuStreamAttachMemAsync",
     [] { return error_of(result::stream::attach_mem_async(some_stream, 0x1000, 64, CU_MEM_ATTACH_SINGLE)); }},
    {"cuLaunchHostFunc",
     [] { return error_of(result::stream::launch_host_function(some_stream, [](void*) {}, nullptr)); }},
    {"cuStreamBeginCapture_v2",
     [] { return error_of(result::stream::begin_capture(some_stream, CU_STREAM_CAPTURE_MODE_RELAXED)); }},
    {"cuStreamEndCapture", [] { return error_of(result::stream::end_capture(some_stream)); }},
    {"cuStreamIsCapturing", [] { return error_of(result::stream::is_capturing(some_stream)); }},
    {"cuMemAllocAsync", [] { return error_of(result::malloc_async(some_stream, 64)); }},
    {"cuMemAlloc_v2", [] { return error_of(result::malloc_sync(64)); }},
    {"cuMemAllocManaged", [] { return error_of(result::malloc_managed(64, CU_MEM_ATTACH_GLOBAL)); }},
    {"cuMemHostAlloc", [] { return error_of(result::malloc_host(64, 0)); }},
    {"cuMemFreeHost", [] { return error_of(result::free_host(nullptr)); }},
    {"cuMemAdvise_v2",
     [] {
       return error_of(result::mem_advise(0x1000, 64, CU_MEM_ADVISE_SET_READ_MOSTLY, {CU_MEM_LOCATION_TYPE_DEVICE, 0}));
     }},
    {"cuMemPrefetchAsync_v2",
     [] { return error_of(result::mem_prefetch_async(0x1000, 64, {CU_MEM_LOCATION_TYPE_DEVICE, 0}, some_stream)); }},
    {"cuMemFreeAsync", [] { return error_of(result::free_async(0x1000, some_stream)); }},
    {"cuMemFree_v2", [] { return error_of(result::memory_free(0x1000)); }},
    {"cuMemsetD8Async", [] { return error_of(result::memset_d8_async(0x1000, 0, 64, some_stream)); }},
    {"cuMemsetD8_v2", [] { return error_of(result::memset_d8_sync(0x1000, 0, 64)); }},
    {"cuMemcpyDtoDAsync_v2", [] { return error_of(result::memcpy_dtod_async(0x1000, 0x2000, 64, some_stream)); }},
    {"cuMemcpyDtoD_v2", [] { return error_of(result::memcpy_dtod_sync(0x1000, 0x2000, 64)); }},
    {"cuMemcpyHtoDAsync_v2", [] { return error_of(result::memcpy_htod_async(0x1000, nullptr, 0, some_stream)); }},
    {"cuMemcpyDtoHAsync_v2", [] { return error_of(result::memcpy_dtoh_async(nullptr, 0x1000, 0, some_stream)); }},
    {"cuMemGetInfo_v2", [] { return error_of(result::mem_get_info()); }},
    {"cuModuleLoad", [] { return error_of(result::module::load("kernels.ptx")); }},
    {"cuModuleLoadData", [] { return error_of(result::module::load_data("image")); }},
    {"cuModuleGetFunction", [] { return error_of(result::module::get_function(nullptr, "kernel")); }},
    {"cuModuleGetGlobal_v2", [] { return error_of(result::module::get_global(nullptr, "global")); }},
    {"cuModuleUnload", [] { return error_of(result::module::unload(nullptr)); }},
    {"cuLaunchKernel",
     [] { return error_of(result::launch::kernel(some_function, {{1, 1, 1}, {32, 1, 1}, 0}, some_stream, nullptr)); }},
    {"cuEventCreate", [] { return error_of(result::event::create(CU_EVENT_DISABLE_TIMING)); }},
    {"cuEventRecord", [] { return error_of(result::event::record(some_event, some_stream)); }},
    {"cuEventElapsedTime", [] { return error_of(result::event::elapsed(some_event, some_event)); }},
    {"cuEventQuery", [] { return error_of(result::event::query(some_event)); }},
    {"cuEventSynchronize", [] { return error_of(result::event::synchronize(some_event)); }},
    {"cuEventDestroy_v2", [] { return error_of(result::event::destroy(some_event)); }},
    {"cuImportExternalMemory",
     [] { return error_of(result::external_memory::import_external_memory_opaque_fd(3, 4096)); }},
    {"cuDestroyExternalMemory", [] { return error_of(result::external_memory::destroy_external_memory(nullptr)); }},
    {"cuExternalMemoryGetMappedBuffer",
     [] { return error_of(result::external_memory::get_mapped_buffer(nullptr, 0, 4096)); }},
    {"cuGraphInstantiateWithFlags", [] { return error_of(result::graph::instantiate(nullptr, 0)); }},
    {"cuGraphExecDestroy", [] { return error_of(result::graph::exec_destroy(nullptr)); }},
    {"cuGraphDestroy", [] { return error_of(result::graph::destroy(nullptr)); }},
    {"cuGraphLaunch", [] { return error_of(result::graph::launch(nullptr, some_stream)); }},
    {"cuProfilerStart", [] { return error_of(result::profiler::start()); }},
    {"cuProfilerStop", [] { return error_of(result::profiler::stop()); }},
};

class ResultWrappers : public fake_driver::Test {};

// Success exactly when the entry point answers 0; otherwise the entry
// point's code, unchanged and unvalidated (12345 is no member).
TEST_F(ResultWrappers, CallTheirEntryPointAndPassItsCodeThrough) {
  for (const WrapperCase& c : wrapper_cases) {
    // CUDA_ERROR_NOT_READY matters for cuEventQuery, where it means work still pending: the
    // wrapper gives it no special treatment and returns it as an error like the others.
    for (CUresult code : {CUDA_ERROR_INVALID_HANDLE, CUDA_ERROR_NOT_READY, static_cast<CUresult>(12345)}) {
      fake_driver::set_result(code);
      EXPECT_EQ(c.call(), DriverError{code}) << c.entry_point;
      // Checked after each call, since a wrapper bound to a neighbouring entry point, such as the
      // variant without flags, would return the same code.
      EXPECT_EQ(fake_driver::last_call(), c.entry_point);
    }
    // The status stays in force until it is set again, so the success case has to replace the last
    // error code.
    fake_driver::set_result(CUDA_SUCCESS);
    EXPECT_EQ(c.call(), std::nullopt) << c.entry_point;
    EXPECT_EQ(fake_driver::last_call(), c.entry_point);
  }
}

// The fake records the input arguments as integers, leaving out the pointers for out values, so
// index 0 is the first real input. The values passed are distinct where a swap is possible.
TEST_F(ResultWrappers, PassArgumentsInTheDriversOrderAndReturnOutValues) {
  EXPECT_EQ(result::init(), nuvex::DriverResult<void>());
  // The wrapper takes no flags and must supply the 0 that cuInit requires.
  EXPECT_EQ(fake_driver::last_args()[0], 0u) << "cuInit flags";

  EXPECT_EQ(result::device::get(3), 103);

  // The wrapper takes the device first, the driver the attribute first. With device 5 and
  // attribute 75, passing them straight through would put 5 in slot 0.
  EXPECT_EQ(result::device::get_attribute(5, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR), 7);
  EXPECT_EQ(fake_driver::last_args()[0], 75u) << "attribute first";
  EXPECT_EQ(fake_driver::last_args()[1], 5u) << "then the device";

  // Another change of order: the stream comes first in the wrapper, but the driver expects the
  // size before it.
  EXPECT_EQ(result::malloc_async(some_stream, 4096), CUdeviceptr{0xd000});
  EXPECT_EQ(fake_driver::last_args()[0], 4096u);
  EXPECT_EQ(fake_driver::last_args()[1], reinterpret_cast<unsigned long long>(some_stream));

  ASSERT_TRUE(result::mem_prefetch_async(0x1000, 64, {CU_MEM_LOCATION_TYPE_DEVICE, 2}, some_stream));
  // The location is recorded as two slots, its type and then its id 2. The 0 after them is the
  // flags argument, which the wrapper fills in itself.
  const unsigned long long expected_prefetch[] = {0x1000, 64, CU_MEM_LOCATION_TYPE_DEVICE, 2, 0,
                                                  reinterpret_cast<unsigned long long>(some_stream)};
  for (std::size_t i = 0; i < std::size(expected_prefetch); ++i) {
    EXPECT_EQ(fake_driver::last_args()[i], expected_prefetch[i]) << "cuMemPrefetchAsync_v2 argument " << i;
  }

  // The two halves differ, so a pair returned in the wrong order fails.
  EXPECT_EQ(result::mem_get_info(), SizePair(11, 22));
  EXPECT_EQ(result::occupancy::max_potential_block_size(some_function, nullptr, 256, 512),
            IntPair(3, 4));
  // Slots 0 and 1 hold the function and the block size callback, so the shared memory size 256 and
  // the block size limit 512 start at slot 2.
  EXPECT_EQ(fake_driver::last_args()[2], 256u);
  EXPECT_EQ(fake_driver::last_args()[3], 512u);

  void* params[1] = {};
  // The braces give the grid, the block and the shared memory size. 2 to 8 are all different, so a
  // swapped axis, or grid and block exchanged, shows up at its own index.
  ASSERT_TRUE(result::launch::kernel(some_function, {{2, 3, 4}, {5, 6, 7}, 8}, some_stream, params));
  // The last 0 is the driver's extra parameter, which the wrapper has no argument for and passes
  // as null. The params array must arrive as the same pointer.
  const unsigned long long expected_launch[] = {reinterpret_cast<unsigned long long>(some_function),
                                                2, 3, 4, 5, 6, 7, 8,
                                                reinterpret_cast<unsigned long long>(some_stream),
                                                reinterpret_cast<unsigned long long>(params), 0};
  for (std::size_t i = 0; i < std::size(expected_launch); ++i) {
    EXPECT_EQ(fake_driver::last_args()[i], expected_launch[i]) << "cuLaunchKernel argument " << i;
  }

  // The wrapper builds a descriptor from the file descriptor 9 and the size 1048576. The fake
  // records its fields in the order handle type, descriptor, size, flags, with flags left at 0.
  EXPECT_EQ(result::external_memory::import_external_memory_opaque_fd(9, 1 << 20),
            reinterpret_cast<CUexternalMemory>(0xe000));
  const unsigned long long expected_import[] = {CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD, 9, 1 << 20, 0};
  for (std::size_t i = 0; i < std::size(expected_import); ++i) {
    EXPECT_EQ(fake_driver::last_args()[i], expected_import[i]) << "external memory descriptor field " << i;
  }
}

// An out value counts only when the call succeeds, so the caller must get the error alone and not
// an address that was never allocated.
TEST_F(ResultWrappers, FailedCallsDiscardOutValues) {
  fake_driver::set_result(CUDA_ERROR_OUT_OF_MEMORY);  // the fake still writes 0xd000
  EXPECT_EQ(result::malloc_async(some_stream, 64), std::unexpected(DriverError{CUDA_ERROR_OUT_OF_MEMORY}));
}

// The result has two levels: the outer one says whether the call worked, the inner optional
// whether a context is current. Folding them together would make a thread without a context look
// like a failed call.
TEST_F(ResultWrappers, NoCurrentContextIsNotAnError) {
  const auto none = result::ctx::get_current();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  const auto context = reinterpret_cast<CUcontext>(0x8000);
  fake_driver::set_current_context(context);
  const auto some = result::ctx::get_current();
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(*some, context);
}

TEST_F(ResultWrappers, DeviceNameStopsAtNulAndReplacesInvalidUtf8) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::string name;
  };
  // The s suffix keeps embedded NULs: "Fake GPU\0tail"s has 13 bytes, of which get_name keeps the
  // 8 before the NUL. Some literals are split, as in "a\xFF" "b", because b would otherwise be
  // read as another hex digit. Invalid input becomes U+FFFD: E2 82 is the valid start of a longer
  // sequence and gives one replacement, while in ED A0 80 the second byte is already illegal after
  // ED, so each of the three bytes gives its own. The last case is the longest name that fits, 127
  // bytes and the NUL.
  const Case cases[] = {
      {"Fake GPU\0tail"s, "Fake GPU"},
      {"\0"s, ""},
      {"Caf\xC3\xA9 \xF0\x9F\x98\x80\0"s, "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b\0"s, "a\uFFFD" "b"},
      {"a\xE2\x82" "c\0"s, "a\uFFFD" "c"},              // a truncated sequence is one replacement
      {"\xED\xA0\x80\0"s, "\uFFFD\uFFFD\uFFFD"},        // no surrogates
      {"\xC0\xAF\0"s, "\uFFFD\uFFFD"},                  // no overlong forms
      {"\xF4\x90\x80\x80\0"s, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // nothing above U+10FFFF
      {std::string(127, 'x') + '\0', std::string(127, 'x')},
  };
  for (const Case& c : cases) {
    fake_driver::set_device_name(c.bytes);
    EXPECT_EQ(result::device::get_name(0), c.name) << c.name;
  }
  // Reads the record of the last get_name call. The length has to match the wrapper's buffer,
  // since the driver may write that many bytes.
  EXPECT_EQ(fake_driver::last_args()[0], 128u) << "buffer length passed";
}

// 128 bytes fill the buffer and leave no room for a terminator. get_name then panics instead of
// returning a name whose end it cannot find; one byte less, as in the last case above, is
// accepted.
TEST_F(ResultWrappers, DeviceNameWithoutNulPanics) {
  fake_driver::set_device_name(std::string(128, 'x'));
  const std::string message = test_support::panic_message([] { (void)result::device::get_name(0); });
  EXPECT_TRUE(message.starts_with("No null byte was present")) << message;
}

}  // namespace
