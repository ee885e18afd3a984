/*
 * Turns driver entry points into functions that return a value or a DriverError. The usual path is
 * a local out-value set to zero or null, a sys access function that fills it, and
 * DriverError::check, which reads it by reference after success, so a failed call never exposes
 * it. Handles and addresses come back raw and the caller must pair acquiring calls with releasing
 * ones. Many calls act on the calling thread's current context, so init, device::get,
 * primary_ctx::retain and ctx::set_current normally come first. Success from an async call means
 * the work was queued, not finished.
 */
#include "nuvex/driver/result.hpp"

#include <cstring>
#include <string_view>

#include "driver/utf8.hpp"
#include "lib.hpp"
#include "nuvex/driver/sys.hpp"
#include "nuvex/try.hpp"
#include "errors/panic.hpp"

namespace nuvex::result {
namespace {

// Packs grid, block and shared memory into the struct that the two cluster occupancy queries take
// by pointer. launch::kernel doesn't go through here; it passes the same fields one by one, so a
// new LaunchConfig field has to be handled in both places.
CUlaunchConfig driver_launch_config(const LaunchConfig& config, CUstream stream) {
  // Value-initialised, so a struct member that is not assigned below reaches the driver as zero
  // and not as stack garbage.
  CUlaunchConfig driver{};
  driver.gridDimX = config.grid[0];
  driver.gridDimY = config.grid[1];
  driver.gridDimZ = config.grid[2];
  driver.blockDimX = config.block[0];
  driver.blockDimY = config.block[1];
  driver.blockDimZ = config.block[2];
  driver.sharedMemBytes = config.shared_mem_bytes;
  driver.hStream = stream;
  // A null list with a count of 0 means no launch attributes; the two must change together.
  driver.attrs = nullptr;
  driver.numAttrs = 0;
  return driver;
}

}  // namespace

// The driver requires the flags argument to be 0. Except for a few queries such as the version,
// driver calls fail until this has succeeded.
DriverResult<void> init() { return DriverError::check(sys::cuInit(0)); }

// The version call comes first, so a driver error returns before the file is looked up. Its access
// function also binds the library, so culib() below finds the cell already filled.
DriverResult<BoundLibrary> bound_library() {
  int version = 0;
  NUVEX_RETURN_IF_ERROR(DriverError::check(sys::cuDriverGetVersion(&version)));
  // The driver encodes its version as 1000 * major + 10 * minor, so 12040 stands for 12.4.
  return BoundLibrary{lib::loaded_file(sys::culib().handle), LibraryVersion::from_cuda_encoding(version)};
}

namespace device {

// Valid ordinals run from 0 to get_count() - 1; the driver checks the range, and an ordinal
// outside it comes back as its error.
DriverResult<CUdevice> get(std::int32_t ordinal) {
  CUdevice device = 0;
  return DriverError::check(sys::cuDeviceGet(&device, ordinal), device);
}

DriverResult<std::int32_t> get_count() {
  int count = 0;
  // The explicit template argument fixes the result type. The reference parameter binds to count
  // itself because std::int32_t is int here; with a differing type it would bind to a converted
  // temporary, which might be made before the call fills count.
  return DriverError::check<std::int32_t>(sys::cuDeviceGetCount(&count), count);
}

DriverResult<std::size_t> total_mem(CUdevice device) {
  std::size_t bytes = 0;
  return DriverError::check(sys::cuDeviceTotalMem_v2(&bytes, device), bytes);
}

// The driver takes the attribute before the device, the reverse of this function's parameters.
DriverResult<std::int32_t> get_attribute(CUdevice device, CUdevice_attribute attribute) {
  int value = 0;
  return DriverError::check<std::int32_t>(sys::cuDeviceGetAttribute(&value, attribute, device), value);
}

DriverResult<std::string> get_name(CUdevice device) {
  constexpr int buffer_size = 128;
  char buffer[buffer_size] = {};
  NUVEX_RETURN_IF_ERROR(DriverError::check(sys::cuDeviceGetName(buffer, buffer_size, device)));
  // The search is bounded by the buffer size, so a name without a terminator cannot lead to a read
  // past the end. An 8-byte name has its null at index 8, which gives a view of 8 bytes without
  // the null.
  const void* nul = std::memchr(buffer, '\0', buffer_size);
  if (nul == nullptr) {
    // A success that left no terminator breaks the driver's contract, so it is a panic and not a
    // DriverError: there is no failing status to report.
    rt::panic("No null byte was present in the 128-byte buffer that cuDeviceGetName filled");
  }
  // The view points into the local buffer, so the text must be decoded into an owned string before
  // returning.
  return utf8::decode_lossy(std::string_view(buffer, static_cast<const char*>(nul) - buffer));
}

DriverResult<CUuuid> get_uuid(CUdevice device) {
  CUuuid uuid{};
  return DriverError::check(sys::cuDeviceGetUuid(&uuid, device), uuid);
}

}  // namespace device

namespace function {

// Changes state kept with the function handle, so it affects later launches of that function from
// anywhere in the process.
DriverResult<void> set_function_attribute(CUfunction function, CUfunction_attribute attribute,
                                          std::int32_t value) {
  return DriverError::check(sys::cuFuncSetAttribute(function, attribute, value));
}

DriverResult<void> set_function_cache_config(CUfunction function, CUfunc_cache config) {
  return DriverError::check(sys::cuFuncSetCacheConfig(function, config));
}

}  // namespace function

namespace occupancy {

// The answer is in bytes per block, for num_blocks blocks of block_size threads resident on one
// multiprocessor together.
DriverResult<std::size_t> available_dynamic_shared_mem_per_block(CUfunction function, std::int32_t num_blocks,
                                                                 std::int32_t block_size) {
  std::size_t bytes = 0;
  return DriverError::check(
      sys::cuOccupancyAvailableDynamicSMemPerBlock(&bytes, function, num_blocks, block_size), bytes);
}

// dynamic_smem_size is the dynamic shared memory per block in bytes; a larger value can lower the
// count.
DriverResult<std::int32_t> max_active_block_per_multiprocessor(CUfunction function, std::int32_t block_size,
                                                               std::size_t dynamic_smem_size) {
  int blocks = 0;
  return DriverError::check<std::int32_t>(
      sys::cuOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, function, block_size, dynamic_smem_size), blocks);
}

DriverResult<std::int32_t> max_active_block_per_multiprocessor_with_flags(CUfunction function,
                                                                          std::int32_t block_size,
                                                                          std::size_t dynamic_smem_size,
                                                                          unsigned int flags) {
  int blocks = 0;
  return DriverError::check<std::int32_t>(sys::cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
                                    &blocks, function, block_size, dynamic_smem_size, flags),
                                blocks);
}

// The pair is (minimum grid size, block size), in the order of the driver's out-parameters. The
// block size callback may be null, in which case dynamic_smem_size is used for every block size.
DriverResult<std::pair<std::int32_t, std::int32_t>> max_potential_block_size(
    CUfunction function, CUoccupancyB2DSize block_size_to_dynamic_smem_size, std::size_t dynamic_smem_size,
    std::int32_t block_size_limit) {
  int min_grid_size = 0, block_size = 0;
  // The call is a statement of its own because the pair copies both integers. Built in the same
  // argument list as the call, it could be evaluated first and hold 0 and 0 despite a success.
  CUresult status = sys::cuOccupancyMaxPotentialBlockSize(&min_grid_size, &block_size, function,
                                                          block_size_to_dynamic_smem_size, dynamic_smem_size,
                                                          block_size_limit);
  return DriverError::check(status, std::pair<std::int32_t, std::int32_t>(min_grid_size, block_size));
}

DriverResult<std::pair<std::int32_t, std::int32_t>> max_potential_block_size_with_flags(
    CUfunction function, CUoccupancyB2DSize block_size_to_dynamic_smem_size, std::size_t dynamic_smem_size,
    std::int32_t block_size_limit, unsigned int flags) {
  int min_grid_size = 0, block_size = 0;
  CUresult status = sys::cuOccupancyMaxPotentialBlockSizeWithFlags(&min_grid_size, &block_size, function,
                                                                   block_size_to_dynamic_smem_size,
                                                                   dynamic_smem_size, block_size_limit, flags);
  // As in the variant without flags, the pair is built after the call has filled both integers.
  return DriverError::check(status, std::pair<std::int32_t, std::int32_t>(min_grid_size, block_size));
}

// The stream travels inside the launch struct, not as a separate argument. The struct is a local,
// which is enough because the driver reads it during the call.
DriverResult<std::int32_t> max_active_clusters(CUfunction function, const LaunchConfig& config, CUstream stream) {
  const CUlaunchConfig driver = driver_launch_config(config, stream);
  int clusters = 0;
  return DriverError::check<std::int32_t>(sys::cuOccupancyMaxActiveClusters(&clusters, function, &driver), clusters);
}

DriverResult<std::int32_t> max_potential_cluster_size(CUfunction function, const LaunchConfig& config,
                                                      CUstream stream) {
  const CUlaunchConfig driver = driver_launch_config(config, stream);
  int cluster_size = 0;
  return DriverError::check<std::int32_t>(sys::cuOccupancyMaxPotentialClusterSize(&cluster_size, function, &driver),
                                cluster_size);
}

}  // namespace occupancy

namespace primary_ctx {

// Adds a reference to the device's primary context, creating it if needed. It does not make the
// context current; that takes ctx::set_current. Balance each success with one release.
DriverResult<CUcontext> retain(CUdevice device) {
  CUcontext context = nullptr;
  return DriverError::check(sys::cuDevicePrimaryCtxRetain(&context, device), context);
}

DriverResult<void> release(CUdevice device) { return DriverError::check(sys::cuDevicePrimaryCtxRelease_v2(device)); }

}  // namespace primary_ctx

namespace ctx {

// Applies to the calling thread alone, so each thread that uses the driver sets its own. A null
// context leaves the thread with none.
DriverResult<void> set_current(CUcontext context) { return DriverError::check(sys::cuCtxSetCurrent(context)); }

DriverResult<std::optional<CUcontext>> get_current() {
  CUcontext context = nullptr;
  NUVEX_RETURN_IF_ERROR(DriverError::check(sys::cuCtxGetCurrent(&context)));
  // The driver reports "no current context" as success with a null handle. That becomes an empty
  // optional, so callers can tell it from a failed query.
  if (context == nullptr) return std::optional<CUcontext>();
  return std::optional<CUcontext>(context);
}

DriverResult<void> set_flags(unsigned int flags) { return DriverError::check(sys::cuCtxSetFlags(flags)); }

// Blocks the calling thread until the current context's work has finished; errors from work queued
// earlier can surface here.
DriverResult<void> synchronize() { return DriverError::check(sys::cuCtxSynchronize()); }

}  // namespace ctx

namespace stream {

DriverResult<CUstream> create(unsigned int flags) {
  CUstream stream = nullptr;
  return DriverError::check(sys::cuStreamCreate(&stream, flags), stream);
}

DriverResult<void> synchronize(CUstream stream) { return DriverError::check(sys::cuStreamSynchronize(stream)); }

DriverResult<void> destroy(CUstream stream) { return DriverError::check(sys::cuStreamDestroy_v2(stream)); }

// Makes later work in the stream wait for the event; the calling thread does not block.
DriverResult<void> wait_event(CUstream stream, CUevent event, unsigned int flags) {
  return DriverError::check(sys::cuStreamWaitEvent(stream, event, flags));
}

DriverResult<void> attach_mem_async(CUstream stream, CUdeviceptr address, std::size_t num_bytes,
                                    unsigned int flags) {
  return DriverError::check(sys::cuStreamAttachMemAsync(stream, address, num_bytes, flags));
}

// The pointer is passed on as it is and nothing here keeps its target alive, so user_data must
// stay valid until the stream has run the function.
DriverResult<void> launch_host_function(CUstream stream, CUhostFn function, void* user_data) {
  return DriverError::check(sys::cuLaunchHostFunc(stream, function, user_data));
}

DriverResult<void> begin_capture(CUstream stream, CUstreamCaptureMode mode) {
  return DriverError::check(sys::cuStreamBeginCapture_v2(stream, mode));
}

// Ends a capture started by begin_capture on this stream. The caller owns the returned graph and
// gives it up through graph::destroy.
DriverResult<CUgraph> end_capture(CUstream stream) {
  CUgraph graph = nullptr;
  return DriverError::check(sys::cuStreamEndCapture(stream, &graph), graph);
}

// The capture state is the value, not an error: an invalidated capture also comes back as a
// successful result, so callers must look at the status itself.
DriverResult<CUstreamCaptureStatus> is_capturing(CUstream stream) {
  CUstreamCaptureStatus status = CU_STREAM_CAPTURE_STATUS_NONE;
  return DriverError::check(sys::cuStreamIsCapturing(stream, &status), status);
}

}  // namespace stream

// The address belongs to the stream's order of work: other streams must synchronize with the
// allocation before using it.
DriverResult<CUdeviceptr> malloc_async(CUstream stream, std::size_t num_bytes) {
  CUdeviceptr address = 0;
  return DriverError::check(sys::cuMemAllocAsync(&address, num_bytes, stream), address);
}

DriverResult<CUdeviceptr> malloc_sync(std::size_t num_bytes) {
  CUdeviceptr address = 0;
  return DriverError::check(sys::cuMemAlloc_v2(&address, num_bytes), address);
}

// Managed memory is given back through memory_free, like that of malloc_sync.
DriverResult<CUdeviceptr> malloc_managed(std::size_t num_bytes, unsigned int flags) {
  CUdeviceptr address = 0;
  return DriverError::check(sys::cuMemAllocManaged(&address, num_bytes, flags), address);
}

// Page-locked host memory, which must go back through free_host and not through the C or C++ heap.
DriverResult<void*> malloc_host(std::size_t num_bytes, unsigned int flags) {
  void* host_address = nullptr;
  return DriverError::check(sys::cuMemHostAlloc(&host_address, num_bytes, flags), host_address);
}

DriverResult<void> free_host(void* host_address) { return DriverError::check(sys::cuMemFreeHost(host_address)); }

DriverResult<void> mem_advise(CUdeviceptr address, std::size_t num_bytes, CUmem_advise advice,
                              CUmemLocation location) {
  return DriverError::check(sys::cuMemAdvise_v2(address, num_bytes, advice, location));
}

DriverResult<void> mem_prefetch_async(CUdeviceptr address, std::size_t num_bytes, CUmemLocation location,
                                      CUstream stream) {
  // The literal 0 is the driver's reserved flags argument.
  return DriverError::check(sys::cuMemPrefetchAsync_v2(address, num_bytes, location, 0, stream));
}

// The release takes its place in the stream's order, so work queued there earlier may still use
// the address, but later work may not.
DriverResult<void> free_async(CUdeviceptr address, CUstream stream) {
  return DriverError::check(sys::cuMemFreeAsync(address, stream));
}

DriverResult<void> memory_free(CUdeviceptr address) { return DriverError::check(sys::cuMemFree_v2(address)); }

// D8 means 8-bit elements, so the driver's element count equals num_bytes.
DriverResult<void> memset_d8_async(CUdeviceptr address, std::uint8_t value, std::size_t num_bytes,
                                   CUstream stream) {
  return DriverError::check(sys::cuMemsetD8Async(address, value, num_bytes, stream));
}

DriverResult<void> memset_d8_sync(CUdeviceptr address, std::uint8_t value, std::size_t num_bytes) {
  return DriverError::check(sys::cuMemsetD8_v2(address, value, num_bytes));
}

DriverResult<void> memcpy_dtod_async(CUdeviceptr destination, CUdeviceptr source, std::size_t num_bytes,
                                     CUstream stream) {
  return DriverError::check(sys::cuMemcpyDtoDAsync_v2(destination, source, num_bytes, stream));
}

DriverResult<void> memcpy_dtod_sync(CUdeviceptr destination, CUdeviceptr source, std::size_t num_bytes) {
  return DriverError::check(sys::cuMemcpyDtoD_v2(destination, source, num_bytes));
}

// The source must stay valid and unchanged until the stream has carried out the copy, since
// page-locked memory may be read after this returns.
DriverResult<void> memcpy_htod_async(CUdeviceptr destination, const void* source, std::size_t num_bytes,
                                     CUstream stream) {
  return DriverError::check(sys::cuMemcpyHtoDAsync_v2(destination, source, num_bytes, stream));
}

// The destination holds the data only after the stream has reached and finished the copy, so
// synchronize before reading or freeing it.
DriverResult<void> memcpy_dtoh_async(void* destination, CUdeviceptr source, std::size_t num_bytes,
                                     CUstream stream) {
  return DriverError::check(sys::cuMemcpyDtoHAsync_v2(destination, source, num_bytes, stream));
}

DriverResult<std::pair<std::size_t, std::size_t>> mem_get_info() {
  std::size_t free_bytes = 0, total_bytes = 0;
  CUresult status = sys::cuMemGetInfo_v2(&free_bytes, &total_bytes);
  // The status is taken first because std::pair copies the two counts; it must be built after the
  // call has written them.
  return DriverError::check(status, std::pair(free_bytes, total_bytes));
}

namespace module {

// The owned names are released when these return, whatever the outcome.
DriverResult<CUmodule> load(std::string file_name) {
  CUmodule module = nullptr;
  return DriverError::check(sys::cuModuleLoad(&module, file_name.c_str()), module);
}

// No length is passed: the driver works out the extent from the image itself, so PTX text must end
// with a null byte.
DriverResult<CUmodule> load_data(const void* image) {
  CUmodule module = nullptr;
  return DriverError::check(sys::cuModuleLoadData(&module, image), module);
}

// The function handle belongs to the module and must not be used after module::unload.
DriverResult<CUfunction> get_function(CUmodule module, std::string name) {
  CUfunction function = nullptr;
  return DriverError::check(sys::cuModuleGetFunction(&function, module, name.c_str()), function);
}

// Returns (address, size in bytes). The storage is the module's, so it is not freed separately and
// ends with the unload.
DriverResult<std::pair<CUdeviceptr, std::size_t>> get_global(CUmodule module, std::string name) {
  CUdeviceptr address = 0;
  std::size_t bytes = 0;
  CUresult status = sys::cuModuleGetGlobal_v2(&address, &bytes, module, name.c_str());
  return DriverError::check(status, std::pair(address, bytes));
}

DriverResult<void> unload(CUmodule module) { return DriverError::check(sys::cuModuleUnload(module)); }

}  // namespace module

namespace launch {

// params holds one pointer per kernel argument, in declaration order. The final nullptr is the
// driver's alternative way to pass arguments as one packed buffer, which is not used here.
DriverResult<void> kernel(CUfunction function, const LaunchConfig& config, CUstream stream, void** params) {
  return DriverError::check(sys::cuLaunchKernel(function, config.grid[0], config.grid[1], config.grid[2],
                                                config.block[0], config.block[1], config.block[2],
                                                config.shared_mem_bytes, stream, params, nullptr));
}

}  // namespace launch

namespace event {

DriverResult<CUevent> create(CUevent_flags flags) {
  CUevent event = nullptr;
  return DriverError::check(sys::cuEventCreate(&event, flags), event);
}

DriverResult<void> record(CUevent event, CUstream stream) {
  return DriverError::check(sys::cuEventRecord(event, stream));
}

// The result is in milliseconds. Both events must have been recorded and completed, with timing
// left enabled; otherwise the driver's status comes back as an error.
DriverResult<float> elapsed(CUevent start, CUevent end) {
  float milliseconds = 0.0f;
  return DriverError::check(sys::cuEventElapsedTime(&milliseconds, start, end), milliseconds);
}

// An event still pending is reported as an error holding CUDA_ERROR_NOT_READY, since check accepts
// nothing but success. Polling callers must tell that code from a real failure.
DriverResult<void> query(CUevent event) { return DriverError::check(sys::cuEventQuery(event)); }

DriverResult<void> synchronize(CUevent event) { return DriverError::check(sys::cuEventSynchronize(event)); }

DriverResult<void> destroy(CUevent event) { return DriverError::check(sys::cuEventDestroy_v2(event)); }

}  // namespace event

namespace external_memory {

// A successful import hands the file descriptor to the driver, so the caller must not use or close
// it afterwards. After a failure it still belongs to the caller.
DriverResult<CUexternalMemory> import_external_memory_opaque_fd(int fd, std::uint64_t size) {
  // Zeroed first because the driver expects the reserved fields to be 0.
  CUDA_EXTERNAL_MEMORY_HANDLE_DESC description{};
  description.type = CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD;
  description.handle.fd = fd;
  description.size = size;
  description.flags = 0;
  CUexternalMemory external_memory = nullptr;
  return DriverError::check(sys::cuImportExternalMemory(&external_memory, &description), external_memory);
}

// Buffers mapped from this object are not freed with it; each needs its own memory_free.
DriverResult<void> destroy_external_memory(CUexternalMemory external_memory) {
  return DriverError::check(sys::cuDestroyExternalMemory(external_memory));
}

// The range must lie inside the imported object: with 4096 bytes imported and an offset of 1024,
// size can be at most 3072.
DriverResult<CUdeviceptr> get_mapped_buffer(CUexternalMemory external_memory, std::uint64_t offset,
                                            std::uint64_t size) {
  CUDA_EXTERNAL_MEMORY_BUFFER_DESC description{};
  description.offset = offset;
  description.size = size;
  description.flags = 0;
  CUdeviceptr address = 0;
  return DriverError::check(sys::cuExternalMemoryGetMappedBuffer(&address, external_memory, &description), address);
}

}  // namespace external_memory

namespace graph {

// The executable graph is a snapshot, so the source graph can be destroyed or changed without
// affecting it. Each has its own destroy function.
DriverResult<CUgraphExec> instantiate(CUgraph graph, unsigned long long flags) {
  CUgraphExec graph_exec = nullptr;
  return DriverError::check(sys::cuGraphInstantiateWithFlags(&graph_exec, graph, flags), graph_exec);
}

DriverResult<void> exec_destroy(CUgraphExec graph_exec) {
  return DriverError::check(sys::cuGraphExecDestroy(graph_exec));
}

DriverResult<void> destroy(CUgraph graph) { return DriverError::check(sys::cuGraphDestroy(graph)); }

// Queues the whole graph as one piece of work in the stream. Launches of the same executable graph
// do not overlap; a later one waits for the earlier.
DriverResult<void> launch(CUgraphExec graph_exec, CUstream stream) {
  return DriverError::check(sys::cuGraphLaunch(graph_exec, stream));
}

}  // namespace graph

namespace profiler {

// Switches collection on for an external profiling tool that is already attached; it does not
// record anything by itself.
DriverResult<void> start() { return DriverError::check(sys::cuProfilerStart()); }

DriverResult<void> stop() { return DriverError::check(sys::cuProfilerStop()); }

}  // namespace profiler

}  // namespace nuvex::result
