// The driver calls as fallible operations. Each wrapper binds the driver on
// first use (a failure there is a panic, not a DriverError), calls its entry
// point with local storage for the out-values, and returns the value on
// CUDA_SUCCESS or a DriverError holding the driver's code unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "nuvex/bound_library_report.hpp"
#include "nuvex/driver/error.hpp"
#include "nuvex/driver/launch_config.hpp"
#include "nuvex/driver/types.hpp"

namespace nuvex::result {

// cuInit(0).
DriverResult<void> init();

// The driver file the search bound and cuDriverGetVersion's version. A
// driver serves the releases up to its own (it keeps every older layout), so
// no driver wrapper checks it against a release.
DriverResult<BoundLibrary> bound_library();

namespace device {
DriverResult<CUdevice> get(std::int32_t ordinal);
DriverResult<std::int32_t> get_count();
DriverResult<std::size_t> total_mem(CUdevice device);
DriverResult<std::int32_t> get_attribute(CUdevice device, CUdevice_attribute attribute);
// The name up to its NUL, invalid UTF-8 replaced by U+FFFD; panics "No null
// byte was present ..." when the driver fills all 128 bytes without one.
DriverResult<std::string> get_name(CUdevice device);
DriverResult<CUuuid> get_uuid(CUdevice device);
}  // namespace device

namespace function {
DriverResult<void> set_function_attribute(CUfunction function, CUfunction_attribute attribute,
                                          std::int32_t value);
DriverResult<void> set_function_cache_config(CUfunction function, CUfunc_cache config);
}  // namespace function

namespace occupancy {
DriverResult<std::size_t> available_dynamic_shared_mem_per_block(CUfunction function, std::int32_t num_blocks,
                                                                 std::int32_t block_size);
DriverResult<std::int32_t> max_active_block_per_multiprocessor(CUfunction function, std::int32_t block_size,
                                                               std::size_t dynamic_smem_size);
DriverResult<std::int32_t> max_active_block_per_multiprocessor_with_flags(CUfunction function,
                                                                          std::int32_t block_size,
                                                                          std::size_t dynamic_smem_size,
                                                                          unsigned int flags);
// (minimum grid size, block size). `block_size_to_dynamic_smem_size` may be null.
DriverResult<std::pair<std::int32_t, std::int32_t>> max_potential_block_size(
    CUfunction function, CUoccupancyB2DSize block_size_to_dynamic_smem_size, std::size_t dynamic_smem_size,
    std::int32_t block_size_limit);
DriverResult<std::pair<std::int32_t, std::int32_t>> max_potential_block_size_with_flags(
    CUfunction function, CUoccupancyB2DSize block_size_to_dynamic_smem_size, std::size_t dynamic_smem_size,
    std::int32_t block_size_limit, unsigned int flags);
// For a launch of `config` on `stream`, without launch attributes.
DriverResult<std::int32_t> max_active_clusters(CUfunction function, const LaunchConfig& config, CUstream stream);
DriverResult<std::int32_t> max_potential_cluster_size(CUfunction function, const LaunchConfig& config,
                                                      CUstream stream);
}  // namespace occupancy

namespace primary_ctx {
DriverResult<CUcontext> retain(CUdevice device);
DriverResult<void> release(CUdevice device);
}  // namespace primary_ctx

namespace ctx {
DriverResult<void> set_current(CUcontext context);
// Empty when no context is current on this thread (not an error).
DriverResult<std::optional<CUcontext>> get_current();
DriverResult<void> set_flags(unsigned int flags);
DriverResult<void> synchronize();
}  // namespace ctx

namespace stream {
DriverResult<CUstream> create(unsigned int flags);
DriverResult<void> synchronize(CUstream stream);
DriverResult<void> destroy(CUstream stream);
DriverResult<void> wait_event(CUstream stream, CUevent event, unsigned int flags);
DriverResult<void> attach_mem_async(CUstream stream, CUdeviceptr address, std::size_t num_bytes,
                                    unsigned int flags);
DriverResult<void> launch_host_function(CUstream stream, CUhostFn function, void* user_data);
DriverResult<void> begin_capture(CUstream stream, CUstreamCaptureMode mode);
DriverResult<CUgraph> end_capture(CUstream stream);
DriverResult<CUstreamCaptureStatus> is_capturing(CUstream stream);
}  // namespace stream

// Memory.
DriverResult<CUdeviceptr> malloc_async(CUstream stream, std::size_t num_bytes);
DriverResult<CUdeviceptr> malloc_sync(std::size_t num_bytes);
DriverResult<CUdeviceptr> malloc_managed(std::size_t num_bytes, unsigned int flags);
DriverResult<void*> malloc_host(std::size_t num_bytes, unsigned int flags);
DriverResult<void> free_host(void* host_address);
DriverResult<void> mem_advise(CUdeviceptr address, std::size_t num_bytes, CUmem_advise advice,
                              CUmemLocation location);
// cuMemPrefetchAsync_v2 with flags 0.
DriverResult<void> mem_prefetch_async(CUdeviceptr address, std::size_t num_bytes, CUmemLocation location,
                                      CUstream stream);
DriverResult<void> free_async(CUdeviceptr address, CUstream stream);
DriverResult<void> memory_free(CUdeviceptr address);
DriverResult<void> memset_d8_async(CUdeviceptr address, std::uint8_t value, std::size_t num_bytes,
                                   CUstream stream);
DriverResult<void> memset_d8_sync(CUdeviceptr address, std::uint8_t value, std::size_t num_bytes);
DriverResult<void> memcpy_dtod_async(CUdeviceptr destination, CUdeviceptr source, std::size_t num_bytes,
                                     CUstream stream);
DriverResult<void> memcpy_dtod_sync(CUdeviceptr destination, CUdeviceptr source, std::size_t num_bytes);
DriverResult<void> memcpy_htod_async(CUdeviceptr destination, const void* source, std::size_t num_bytes,
                                     CUstream stream);
DriverResult<void> memcpy_dtoh_async(void* destination, CUdeviceptr source, std::size_t num_bytes,
                                     CUstream stream);
// (free bytes, total bytes).
DriverResult<std::pair<std::size_t, std::size_t>> mem_get_info();

namespace module {
DriverResult<CUmodule> load(std::string file_name);
DriverResult<CUmodule> load_data(const void* image);
DriverResult<CUfunction> get_function(CUmodule module, std::string name);
// (device address, byte size) of a module global.
DriverResult<std::pair<CUdeviceptr, std::size_t>> get_global(CUmodule module, std::string name);
DriverResult<void> unload(CUmodule module);
}  // namespace module

namespace launch {
// cuLaunchKernel without `extra`: the parameters go by address in `params`.
DriverResult<void> kernel(CUfunction function, const LaunchConfig& config, CUstream stream, void** params);
}  // namespace launch

namespace event {
DriverResult<CUevent> create(CUevent_flags flags);
DriverResult<void> record(CUevent event, CUstream stream);
DriverResult<float> elapsed(CUevent start, CUevent end);
// CUDA_ERROR_NOT_READY while recorded work is pending.
DriverResult<void> query(CUevent event);
DriverResult<void> synchronize(CUevent event);
DriverResult<void> destroy(CUevent event);
}  // namespace event

namespace external_memory {
DriverResult<CUexternalMemory> import_external_memory_opaque_fd(int fd, std::uint64_t size);
DriverResult<void> destroy_external_memory(CUexternalMemory external_memory);
DriverResult<CUdeviceptr> get_mapped_buffer(CUexternalMemory external_memory, std::uint64_t offset,
                                            std::uint64_t size);
}  // namespace external_memory

namespace graph {
DriverResult<CUgraphExec> instantiate(CUgraph graph, unsigned long long flags);
DriverResult<void> exec_destroy(CUgraphExec graph_exec);
DriverResult<void> destroy(CUgraph graph);
DriverResult<void> launch(CUgraphExec graph_exec, CUstream stream);
}  // namespace graph

namespace profiler {
DriverResult<void> start();
DriverResult<void> stop();
}  // namespace profiler

}  // namespace nuvex::result
