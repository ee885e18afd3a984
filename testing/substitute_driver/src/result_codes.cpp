/*
 * Turns numeric driver result codes into their names and a short English text. One constant table
 * in ascending order of code serves both the lookup of a single code and a walk over all of them.
 * While compiling, the table is compared row by row with the shared code list, so a code that is
 * added, renamed or renumbered in only one of the two stops the build. All of it is constant data:
 * callers need no lock and no set-up call first.
 */
#include "result_codes.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <nuvex/driver/types.hpp>

namespace subdrv {
namespace {

// Our own wording; the names are the driver API's.
constexpr CodeText kTexts[] = {
    {0, "CUDA_SUCCESS", "no error"},
    {1, "CUDA_ERROR_INVALID_VALUE", "an argument is out of range or otherwise invalid"},
    {2, "CUDA_ERROR_OUT_OF_MEMORY", "not enough memory to complete the operation"},
    {3, "CUDA_ERROR_NOT_INITIALIZED", "the driver has not been initialised with cuInit"},
    {4, "CUDA_ERROR_DEINITIALIZED", "the driver is shutting down"},
    {5, "CUDA_ERROR_PROFILER_DISABLED", "profiling is disabled for this process"},
    {6, "CUDA_ERROR_PROFILER_NOT_INITIALIZED", "the profiler was not initialised"},
    {7, "CUDA_ERROR_PROFILER_ALREADY_STARTED", "profiling has already been started"},
    {8, "CUDA_ERROR_PROFILER_ALREADY_STOPPED", "profiling has already been stopped"},
    {34, "CUDA_ERROR_STUB_LIBRARY", "the loaded driver is a stub library without a device driver"},
    {46, "CUDA_ERROR_DEVICE_UNAVAILABLE", "the devices are busy or unavailable"},
    {100, "CUDA_ERROR_NO_DEVICE", "no usable device was found"},
    {101, "CUDA_ERROR_INVALID_DEVICE", "the device ordinal does not name a device"},
    {102, "CUDA_ERROR_DEVICE_NOT_LICENSED", "the device lacks a licence for this operation"},
    {200, "CUDA_ERROR_INVALID_IMAGE", "the kernel image is not valid"},
    {201, "CUDA_ERROR_INVALID_CONTEXT", "no valid context is bound or the context is invalid"},
    {202, "CUDA_ERROR_CONTEXT_ALREADY_CURRENT", "the context is already current"},
    {205, "CUDA_ERROR_MAP_FAILED", "a map or register operation failed"},
    {206, "CUDA_ERROR_UNMAP_FAILED", "an unmap or unregister operation failed"},
    {207, "CUDA_ERROR_ARRAY_IS_MAPPED", "the array is mapped and cannot be destroyed"},
    {208, "CUDA_ERROR_ALREADY_MAPPED", "the resource is already mapped"},
    {209, "CUDA_ERROR_NO_BINARY_FOR_GPU", "the image holds no code for this device"},
    {210, "CUDA_ERROR_ALREADY_ACQUIRED", "the resource has already been acquired"},
    {211, "CUDA_ERROR_NOT_MAPPED", "the resource is not mapped"},
    {212, "CUDA_ERROR_NOT_MAPPED_AS_ARRAY", "the mapped resource is not an array"},
    {213, "CUDA_ERROR_NOT_MAPPED_AS_POINTER", "the mapped resource is not a pointer"},
    {214, "CUDA_ERROR_ECC_UNCORRECTABLE", "an uncorrectable memory error was detected"},
    {215, "CUDA_ERROR_UNSUPPORTED_LIMIT", "the limit is not supported by the device"},
    {216, "CUDA_ERROR_CONTEXT_ALREADY_IN_USE", "the context is already in use by another thread"},
    {217, "CUDA_ERROR_PEER_ACCESS_UNSUPPORTED", "peer access is not supported between these devices"},
    {218, "CUDA_ERROR_INVALID_PTX", "the PTX could not be compiled"},
    {219, "CUDA_ERROR_INVALID_GRAPHICS_CONTEXT", "the graphics context is invalid"},
    {220, "CUDA_ERROR_NVLINK_UNCORRECTABLE", "an uncorrectable link error was detected"},
    {221, "CUDA_ERROR_JIT_COMPILER_NOT_FOUND", "the PTX compiler library was not found"},
    {222, "CUDA_ERROR_UNSUPPORTED_PTX_VERSION", "the PTX version is not supported"},
    {223, "CUDA_ERROR_JIT_COMPILATION_DISABLED", "just-in-time compilation is disabled"},
    {224, "CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY", "the execution affinity is not supported"},
    {225, "CUDA_ERROR_UNSUPPORTED_DEVSIDE_SYNC", "device-side synchronisation is not supported"},
    {300, "CUDA_ERROR_INVALID_SOURCE", "the kernel source is not valid"},
    {301, "CUDA_ERROR_FILE_NOT_FOUND", "the file was not found"},
    {302, "CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND", "a shared-object symbol could not be resolved"},
    {303, "CUDA_ERROR_SHARED_OBJECT_INIT_FAILED", "a shared object failed to initialise"},
    {304, "CUDA_ERROR_OPERATING_SYSTEM", "an operating-system call failed"},
    {400, "CUDA_ERROR_INVALID_HANDLE", "the handle does not name a live object"},
    {401, "CUDA_ERROR_ILLEGAL_STATE", "the object is in a state that forbids the operation"},
    {402, "CUDA_ERROR_LOSSY_QUERY", "the query would lose information"},
    {500, "CUDA_ERROR_NOT_FOUND", "the named symbol was not found"},
    {600, "CUDA_ERROR_NOT_READY", "the queued work has not completed yet"},
    {700, "CUDA_ERROR_ILLEGAL_ADDRESS", "a kernel accessed an illegal address"},
    {701, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES", "the launch needs more resources than available"},
    {702, "CUDA_ERROR_LAUNCH_TIMEOUT", "the kernel ran too long and was stopped"},
    {703, "CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING", "the launch used an incompatible texturing mode"},
    {704, "CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED", "peer access is already enabled"},
    {705, "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED", "peer access has not been enabled"},
    {708, "CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE", "the primary context is already active"},
    {709, "CUDA_ERROR_CONTEXT_IS_DESTROYED", "the current context has been destroyed"},
    {710, "CUDA_ERROR_ASSERT", "a device-side assertion failed"},
    {711, "CUDA_ERROR_TOO_MANY_PEERS", "too many peer contexts"},
    {712, "CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED", "the host memory is already registered"},
    {713, "CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED", "the host memory is not registered"},
    {714, "CUDA_ERROR_HARDWARE_STACK_ERROR", "a kernel overflowed or corrupted its stack"},
    {715, "CUDA_ERROR_ILLEGAL_INSTRUCTION", "a kernel executed an illegal instruction"},
    {716, "CUDA_ERROR_MISALIGNED_ADDRESS", "a kernel used a misaligned address"},
    {717, "CUDA_ERROR_INVALID_ADDRESS_SPACE", "a kernel used an address of the wrong space"},
    {718, "CUDA_ERROR_INVALID_PC", "a kernel's program counter became invalid"},
    {719, "CUDA_ERROR_LAUNCH_FAILED", "the kernel failed while running"},
    {720, "CUDA_ERROR_COOPERATIVE_LAUNCH_TOO_LARGE", "too many blocks for a cooperative launch"},
    {800, "CUDA_ERROR_NOT_PERMITTED", "the operation is not permitted"},
    {801, "CUDA_ERROR_NOT_SUPPORTED", "the operation is not supported"},
    {802, "CUDA_ERROR_SYSTEM_NOT_READY", "the system is not ready for GPU work"},
    {803, "CUDA_ERROR_SYSTEM_DRIVER_MISMATCH", "the driver and kernel module versions differ"},
    {804, "CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE", "forward compatibility is not supported on this device"},
    {805, "CUDA_ERROR_MPS_CONNECTION_FAILED", "could not connect to the multi-process service"},
    {806, "CUDA_ERROR_MPS_RPC_FAILURE", "a call to the multi-process service failed"},
    {807, "CUDA_ERROR_MPS_SERVER_NOT_READY", "the multi-process service is not ready"},
    {808, "CUDA_ERROR_MPS_MAX_CLIENTS_REACHED", "the multi-process service has too many clients"},
    {809, "CUDA_ERROR_MPS_MAX_CONNECTIONS_REACHED", "the multi-process service has too many connections"},
    {810, "CUDA_ERROR_MPS_CLIENT_TERMINATED", "the multi-process service ended this client"},
    {811, "CUDA_ERROR_CDP_NOT_SUPPORTED", "dynamic parallelism is not supported"},
    {812, "CUDA_ERROR_CDP_VERSION_MISMATCH", "dynamic parallelism versions do not match"},
    {900, "CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED", "the operation is not allowed while the stream is captured"},
    {901, "CUDA_ERROR_STREAM_CAPTURE_INVALIDATED", "the stream capture was invalidated by an earlier error"},
    {902, "CUDA_ERROR_STREAM_CAPTURE_MERGE", "the operation would merge two separate captures"},
    {903, "CUDA_ERROR_STREAM_CAPTURE_UNMATCHED", "the capture was not started on this stream"},
    {904, "CUDA_ERROR_STREAM_CAPTURE_UNJOINED", "the capture forked a stream that was not joined back"},
    {905, "CUDA_ERROR_STREAM_CAPTURE_ISOLATION", "the dependency would cross the capture boundary"},
    {906, "CUDA_ERROR_STREAM_CAPTURE_IMPLICIT", "the operation would depend implicitly on the legacy stream"},
    {907, "CUDA_ERROR_CAPTURED_EVENT", "the event was last recorded in a capture"},
    {908, "CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD", "the capture was started by another thread"},
    {909, "CUDA_ERROR_TIMEOUT", "the wait timed out"},
    {910, "CUDA_ERROR_GRAPH_EXEC_UPDATE_FAILURE", "the executable graph could not be updated"},
    {911, "CUDA_ERROR_EXTERNAL_DEVICE", "an external device reported an error"},
    {912, "CUDA_ERROR_INVALID_CLUSTER_SIZE", "the cluster size is not valid"},
    {913, "CUDA_ERROR_FUNCTION_NOT_LOADED", "the function has not been loaded"},
    {914, "CUDA_ERROR_INVALID_RESOURCE_TYPE", "the resource type is not valid"},
    {915, "CUDA_ERROR_INVALID_RESOURCE_CONFIGURATION", "the resource configuration is not valid"},
    {999, "CUDA_ERROR_UNKNOWN", "an unknown internal error occurred"},
};

// The table names exactly the driver's members of the shared code list, in
// its order (the list's last member is ours, not the driver's).
struct Member {
  // A string_view, so that the comparison with the table below is one of characters and can run at
  // compile time; comparing two plain char pointers would compare addresses.
  std::string_view name;
  int code;
};
// Applied by the shared list to each of its members. The member's name becomes a string by #name,
// spelled exactly as in the list, and the comma at the end separates the array's elements. A list
// entry CUDA_ERROR_TIMEOUT with value 909 thus becomes Member{"CUDA_ERROR_TIMEOUT", 909}.
#define SUBDRV_MEMBER(name, value) Member{#name, value},
// Exists for the compile-time check only; lookups read kTexts, which also has the wording.
constexpr Member kMembers[] = {NUVEX_CU_RESULT_CODES(SUBDRV_MEMBER)};
#undef SUBDRV_MEMBER
// Compares names, codes and order, but not the wording, which can change freely. The order matters
// beyond neatness: find_code_text() searches by halves and so relies on ascending codes, which the
// table has as long as it follows a list that ascends. A new code in the list therefore needs its
// row in kTexts at the same position, not at the end.
constexpr bool table_matches_members() {
  constexpr size_t count = std::size(kTexts);
  // The 97 rows of the table need a list of 98 members, the last of them with code 1000. The size
  // is compared first, so that kMembers[count] is read only when that element exists. A further
  // member added after the last one, or one put before it without a row in the table, fails here
  // already.
  if (std::size(kMembers) != count + 1 || kMembers[count].code != 1000) return false;
  // Stops before index count, the list's own last member, which has no row in the table and so is
  // not found by find_code_text().
  for (size_t i = 0; i < count; ++i) {
    // Position by position, so two swapped rows fail although both codes are present: with 202
    // placed before 201 in the table, the list's 201 meets 202 and the answer is false.
    if (kMembers[i].code != kTexts[i].code || kMembers[i].name != kTexts[i].name) return false;
  }
  return true;
}
// Evaluated by the compiler, so the check costs nothing at run time and a mismatch cannot get into
// a built driver. The message does not say which row differs; look for the latest change to the
// list or the table.
static_assert(table_matches_members());

}  // namespace

// Null for a number without a row, whether it lies in a gap, below the first code or above the
// last, so callers must test the result before they use it. A found entry belongs to the constant
// table: it stays valid for the life of the program and must not be freed.
const CodeText* find_code_text(int code) {
  auto* end = std::end(kTexts);
  // Finds the first row whose code is not below the wanted one, which need not be an exact match:
  // 203 has no row and lands on 205, and -1 lands on 0.
  auto* it = std::lower_bound(std::begin(kTexts), end, code,
                              [](const CodeText& t, int c) { return t.code < c; });
  // The end is tested first because a code above 999, such as 1000, leaves `it` there, where no
  // row may be read. The second test refuses the near misses, so 203 gives null instead of the
  // text of 205.
  return it != end && it->code == code ? it : nullptr;
}
// Together with code_texts_end() this gives the half-open range of all rows in ascending order of
// code, success (0) included. A caller that wants errors only has to skip that first row.
const CodeText* code_texts_begin() { return std::begin(kTexts); }
// One past the row for 999: a bound to compare with, not a row to read.
const CodeText* code_texts_end() { return std::end(kTexts); }

}  // namespace subdrv
