// The driver API's types as this layer and the substitute driver see them:
// result codes, handles, flag values and the few structs whose fields we fill.
// Declared here from the API's published shape, so nothing needs the CUDA
// toolkit's headers. Structs nobody reads are left incomplete; they only
// travel by pointer. Self-contained on purpose: the substitute driver includes
// this without the rest of nuvex.
#pragma once

#include <cstddef>
#include <cstdint>

using cuuint32_t = std::uint32_t;
using cuuint64_t = std::uint64_t;

// ---- Result codes -------------------------------------------------------
// X(name, value) over every member, ascending by value. The symbolic names of
// DriverError and the substitute driver's name table both come from here.
#define NUVEX_CU_RESULT_CODES(X)                      \
  X(CUDA_SUCCESS, 0)                                  \
  X(CUDA_ERROR_INVALID_VALUE, 1)                      \
  X(CUDA_ERROR_OUT_OF_MEMORY, 2)                      \
  X(CUDA_ERROR_NOT_INITIALIZED, 3)                    \
  X(CUDA_ERROR_DEINITIALIZED, 4)                      \
  X(CUDA_ERROR_PROFILER_DISABLED, 5)                  \
  X(CUDA_ERROR_PROFILER_NOT_INITIALIZED, 6)           \
  X(CUDA_ERROR_PROFILER_ALREADY_STARTED, 7)           \
  X(CUDA_ERROR_PROFILER_ALREADY_STOPPED, 8)           \
  X(CUDA_ERROR_STUB_LIBRARY, 34)                      \
  X(CUDA_ERROR_DEVICE_UNAVAILABLE, 46)                \
  X(CUDA_ERROR_NO_DEVICE, 100)                        \
  X(CUDA_ERROR_INVALID_DEVICE, 101)                   \
  X(CUDA_ERROR_DEVICE_NOT_LICENSED, 102)              \
  X(CUDA_ERROR_INVALID_IMAGE, 200)                    \
  X(CUDA_ERROR_INVALID_CONTEXT, 201)                  \
  X(CUDA_ERROR_CONTEXT_ALREADY_CURRENT, 202)          \
  X(CUDA_ERROR_MAP_FAILED, 205)                       \
  X(CUDA_ERROR_UNMAP_FAILED, 206)                     \
  X(CUDA_ERROR_ARRAY_IS_MAPPED, 207)                  \
  X(CUDA_ERROR_ALREADY_MAPPED, 208)                   \
  X(CUDA_ERROR_NO_BINARY_FOR_GPU, 209)                \
  X(CUDA_ERROR_ALREADY_ACQUIRED, 210)                 \
  X(CUDA_ERROR_NOT_MAPPED, 211)                       \
  X(CUDA_ERROR_NOT_MAPPED_AS_ARRAY, 212)              \
  X(CUDA_ERROR_NOT_MAPPED_AS_POINTER, 213)            \
  X(CUDA_ERROR_ECC_UNCORRECTABLE, 214)                \
  X(CUDA_ERROR_UNSUPPORTED_LIMIT, 215)                \
  X(CUDA_ERROR_CONTEXT_ALREADY_IN_USE, 216)           \
  X(CUDA_ERROR_PEER_ACCESS_UNSUPPORTED, 217)          \
  X(CUDA_ERROR_INVALID_PTX, 218)                      \
  X(CUDA_ERROR_INVALID_GRAPHICS_CONTEXT, 219)         \
  X(CUDA_ERROR_NVLINK_UNCORRECTABLE, 220)             \
  X(CUDA_ERROR_JIT_COMPILER_NOT_FOUND, 221)           \
  X(CUDA_ERROR_UNSUPPORTED_PTX_VERSION, 222)          \
  X(CUDA_ERROR_JIT_COMPILATION_DISABLED, 223)         \
  X(CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY, 224)        \
  X(CUDA_ERROR_UNSUPPORTED_DEVSIDE_SYNC, 225)         \
  X(CUDA_ERROR_INVALID_SOURCE, 300)                   \
  X(CUDA_ERROR_FILE_NOT_FOUND, 301)                   \
  X(CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND, 302)   \
  X(CUDA_ERROR_SHARED_OBJECT_INIT_FAILED, 303)        \
  X(CUDA_ERROR_OPERATING_SYSTEM, 304)                 \
  X(CUDA_ERROR_INVALID_HANDLE, 400)                   \
  X(CUDA_ERROR_ILLEGAL_STATE, 401)                    \
  X(CUDA_ERROR_LOSSY_QUERY, 402)                      \
  X(CUDA_ERROR_NOT_FOUND, 500)                        \
  X(CUDA_ERROR_NOT_READY, 600)                        \
  X(CUDA_ERROR_ILLEGAL_ADDRESS, 700)                  \
  X(CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES, 701)          \
  X(CUDA_ERROR_LAUNCH_TIMEOUT, 702)                   \
  X(CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING, 703)    \
  X(CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED, 704)      \
  X(CUDA_ERROR_PEER_ACCESS_NOT_ENABLED, 705)          \
  X(CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE, 708)           \
  X(CUDA_ERROR_CONTEXT_IS_DESTROYED, 709)             \
  X(CUDA_ERROR_ASSERT, 710)                           \
  X(CUDA_ERROR_TOO_MANY_PEERS, 711)                   \
  X(CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED, 712)   \
  X(CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED, 713)       \
  X(CUDA_ERROR_HARDWARE_STACK_ERROR, 714)             \
  X(CUDA_ERROR_ILLEGAL_INSTRUCTION, 715)              \
  X(CUDA_ERROR_MISALIGNED_ADDRESS, 716)               \
  X(CUDA_ERROR_INVALID_ADDRESS_SPACE, 717)            \
  X(CUDA_ERROR_INVALID_PC, 718)                       \
  X(CUDA_ERROR_LAUNCH_FAILED, 719)                    \
  X(CUDA_ERROR_COOPERATIVE_LAUNCH_TOO_LARGE, 720)     \
  X(CUDA_ERROR_NOT_PERMITTED, 800)                    \
  X(CUDA_ERROR_NOT_SUPPORTED, 801)                    \
  X(CUDA_ERROR_SYSTEM_NOT_READY, 802)                 \
  X(CUDA_ERROR_SYSTEM_DRIVER_MISMATCH, 803)           \
  X(CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE, 804)   \
  X(CUDA_ERROR_MPS_CONNECTION_FAILED, 805)            \
  X(CUDA_ERROR_MPS_RPC_FAILURE, 806)                  \
  X(CUDA_ERROR_MPS_SERVER_NOT_READY, 807)             \
  X(CUDA_ERROR_MPS_MAX_CLIENTS_REACHED, 808)          \
  X(CUDA_ERROR_MPS_MAX_CONNECTIONS_REACHED, 809)      \
  X(CUDA_ERROR_MPS_CLIENT_TERMINATED, 810)            \
  X(CUDA_ERROR_CDP_NOT_SUPPORTED, 811)                \
  X(CUDA_ERROR_CDP_VERSION_MISMATCH, 812)             \
  X(CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED, 900)       \
  X(CUDA_ERROR_STREAM_CAPTURE_INVALIDATED, 901)       \
  X(CUDA_ERROR_STREAM_CAPTURE_MERGE, 902)             \
  X(CUDA_ERROR_STREAM_CAPTURE_UNMATCHED, 903)         \
  X(CUDA_ERROR_STREAM_CAPTURE_UNJOINED, 904)          \
  X(CUDA_ERROR_STREAM_CAPTURE_ISOLATION, 905)         \
  X(CUDA_ERROR_STREAM_CAPTURE_IMPLICIT, 906)          \
  X(CUDA_ERROR_CAPTURED_EVENT, 907)                   \
  X(CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD, 908)      \
  X(CUDA_ERROR_TIMEOUT, 909)                          \
  X(CUDA_ERROR_GRAPH_EXEC_UPDATE_FAILURE, 910)        \
  X(CUDA_ERROR_EXTERNAL_DEVICE, 911)                  \
  X(CUDA_ERROR_INVALID_CLUSTER_SIZE, 912)             \
  X(CUDA_ERROR_FUNCTION_NOT_LOADED, 913)              \
  X(CUDA_ERROR_INVALID_RESOURCE_TYPE, 914)            \
  X(CUDA_ERROR_INVALID_RESOURCE_CONFIGURATION, 915)   \
  X(CUDA_ERROR_UNKNOWN, 999)                          \
  X(QEV_ERROR_OUT_OF_FUEL, 1000)

// Turns X(CUDA_ERROR_NOT_READY, 600) into the enumerator "CUDA_ERROR_NOT_READY = 600,". The comma
// after the last entry is legal in an enum, so the list needs no special final line. It is
// undefined right after use, since the header declares everything else in the global namespace
// too.
#define NUVEX_CU_RESULT_MEMBER(name, value) name = value,
// 32-bit unsigned, as the driver returns it; QEV_ERROR_OUT_OF_FUEL is ours and
// never comes from the driver.
enum cudaError_enum : std::uint32_t { NUVEX_CU_RESULT_CODES(NUVEX_CU_RESULT_MEMBER) };
#undef NUVEX_CU_RESULT_MEMBER
using CUresult = cudaError_enum;

// Ignores both arguments and leaves "+1", so expanding the list yields one term per entry.
#define NUVEX_CU_RESULT_COUNT(name, value) +1
// Expands to 0 +1 +1 and so on, a sum the compiler works out. The leading 0 keeps the expression
// valid even for an empty list, and `inline` makes it one object across all units that include
// this header.
inline constexpr std::size_t nuvex_cu_result_member_count = 0 NUVEX_CU_RESULT_CODES(NUVEX_CU_RESULT_COUNT);
#undef NUVEX_CU_RESULT_COUNT
// Adding or removing a result code means changing this number too. The check catches an entry lost
// or doubled in an edit, which the enum alone would not show when a line simply goes missing.
static_assert(nuvex_cu_result_member_count == 98);
// The driver returns this type by value, so its width must match the driver's C enum. Because the
// underlying type is fixed, a code that is missing from the list, say 5000, can still be held and
// compared; it merely has no enumerator.
static_assert(sizeof(CUresult) == 4);

// ---- Scalars and handles ------------------------------------------------
using CUdevice = std::int32_t;
using CUdeviceptr = std::uint64_t;  // a device address, 64-bit on every target we build
using CUtexObject = unsigned long long;
using CUsurfObject = unsigned long long;
using CUmemGenericAllocationHandle = unsigned long long;
using CUgraphConditionalHandle = cuuint64_t;

// Declares an incomplete struct and names a pointer to it. Each handle gets a tag of its own, so
// passing a CUevent where a CUstream is expected fails to compile, which plain void* handles would
// allow. The struct is not defined here, so a handle can be copied and compared with null but not
// dereferenced.
#define NUVEX_CU_HANDLE(handle, tag) \
  struct tag;                        \
  using handle = tag*;
// Becomes "struct CUctx_st; using CUcontext = CUctx_st*;". The macro brings its own final
// semicolon, so the uses have none.
NUVEX_CU_HANDLE(CUcontext, CUctx_st)
NUVEX_CU_HANDLE(CUmodule, CUmod_st)
NUVEX_CU_HANDLE(CUfunction, CUfunc_st)
NUVEX_CU_HANDLE(CUlibrary, CUlib_st)
NUVEX_CU_HANDLE(CUkernel, CUkern_st)
NUVEX_CU_HANDLE(CUarray, CUarray_st)
NUVEX_CU_HANDLE(CUmipmappedArray, CUmipmappedArray_st)
NUVEX_CU_HANDLE(CUtexref, CUtexref_st)
NUVEX_CU_HANDLE(CUsurfref, CUsurfref_st)
NUVEX_CU_HANDLE(CUevent, CUevent_st)
NUVEX_CU_HANDLE(CUstream, CUstream_st)
NUVEX_CU_HANDLE(CUgraphicsResource, CUgraphicsResource_st)
NUVEX_CU_HANDLE(CUexternalMemory, CUextMemory_st)
NUVEX_CU_HANDLE(CUexternalSemaphore, CUextSemaphore_st)
NUVEX_CU_HANDLE(CUgraph, CUgraph_st)
NUVEX_CU_HANDLE(CUgraphNode, CUgraphNode_st)
NUVEX_CU_HANDLE(CUgraphExec, CUgraphExec_st)
NUVEX_CU_HANDLE(CUmemoryPool, CUmemPoolHandle_st)
NUVEX_CU_HANDLE(CUuserObject, CUuserObject_st)
NUVEX_CU_HANDLE(CUlinkState, CUlinkState_st)
NUVEX_CU_HANDLE(CUgreenCtx, CUgreenCtx_st)
NUVEX_CU_HANDLE(CUdevResourceDesc, CUdevResourceDesc_st)
NUVEX_CU_HANDLE(CUasyncCallbackHandle, CUasyncCallbackEntry_st)
#undef NUVEX_CU_HANDLE

// ---- Enumerations -------------------------------------------------------
// Passed by value as C enums (int-sized). Only the members this system names
// are listed; any other value is a valid static_cast.
enum CUdevice_attribute : int {
  // The attributes are read one at a time as plain ints, also where the answer is really a yes or
  // no. The numbers are part of the driver's binary interface and must not be renumbered to close
  // the gaps.
  CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 1,
  // The limit per block that a kernel gets without asking for more. The OPTIN attribute below is
  // the higher ceiling, which a kernel reaches only after its
  // CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES has been raised.
  CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK = 8,
  CU_DEVICE_ATTRIBUTE_WARP_SIZE = 10,
  CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT = 16,
  // Major and minor are separate queries: a device of compute capability 8.6 answers 8 here and 6
  // for the next one.
  CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75,
  CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76,
  CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_MULTIPROCESSOR = 81,
  CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN = 97,
  CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED = 115,
};

// Single bits that may be combined: blocking waits without timing are 1 | 2 = 3. The result of |
// is an unsigned int, so it needs a static_cast back before it fits a CUevent_flags parameter such
// as the one of record_event.
enum CUevent_flags : unsigned int {
  CU_EVENT_DEFAULT = 0,
  CU_EVENT_BLOCKING_SYNC = 1,
  // An event made with this bit carries no timestamps, so it can order work but cannot serve as
  // either end of CudaEvent::elapsed_ms.
  CU_EVENT_DISABLE_TIMING = 2,
  // The driver accepts this only together with CU_EVENT_DISABLE_TIMING, so the usable value is 4 |
  // 2 = 6.
  CU_EVENT_INTERPROCESS = 4,
};

// A default stream synchronises implicitly with the context's null stream; a non-blocking one does
// not, so work on the two has to be ordered by explicit events or waits.
enum CUstream_flags : unsigned int {
  CU_STREAM_DEFAULT = 0,
  CU_STREAM_NON_BLOCKING = 1,
};

// SPIN, YIELD and BLOCKING_SYNC are alternatives for how a host thread waits, with 0 leaving the
// choice to the driver; pick at most one. The members from 8 up are independent bits: blocking
// waits with host mapping are 4 | 8 = 12. CudaContext::set_flags takes an unsigned int, so such a
// combination passes without a cast.
enum CUctx_flags : unsigned int {
  CU_CTX_SCHED_AUTO = 0,
  CU_CTX_SCHED_SPIN = 1,
  CU_CTX_SCHED_YIELD = 2,
  CU_CTX_SCHED_BLOCKING_SYNC = 4,
  CU_CTX_MAP_HOST = 8,
  CU_CTX_LMEM_RESIZE_TO_MAX = 16,
};

// The type of the optional `flags` argument of CudaFunction's occupancy queries.
enum CUoccupancy_flags : unsigned int {
  CU_OCCUPANCY_DEFAULT = 0,
  CU_OCCUPANCY_DISABLE_CACHING_OVERRIDE = 1,
};

// These describe one kernel, unlike CUdevice_attribute, which describes the hardware.
// MAX_THREADS_PER_BLOCK appears in both: the kernel's figure can be lower than the device's,
// because it depends on the registers and shared memory the kernel uses.
enum CUfunction_attribute : int {
  CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 0,
  CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES = 1,
  CU_FUNC_ATTRIBUTE_CONST_SIZE_BYTES = 2,
  CU_FUNC_ATTRIBUTE_LOCAL_SIZE_BYTES = 3,
  CU_FUNC_ATTRIBUTE_NUM_REGS = 4,
  // Encoded as major * 10 + minor, so PTX 8.5 reads as 85.
  CU_FUNC_ATTRIBUTE_PTX_VERSION = 5,
  CU_FUNC_ATTRIBUTE_BINARY_VERSION = 6,
  CU_FUNC_ATTRIBUTE_CACHE_MODE_CA = 7,
  // This attribute and the next can be changed through CudaFunction::set_attribute; those above
  // are fixed when the kernel is compiled and can only be read.
  CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES = 8,
  // A hint given as a percentage of the total shared memory, 0 to 100, with -1 for the driver's
  // default. That is one reason a signed value is needed in set_attribute.
  CU_FUNC_ATTRIBUTE_PREFERRED_SHARED_MEMORY_CARVEOUT = 9,
};

// A preference for how on-chip memory is split between shared memory and L1 cache. The driver may
// choose another split when the kernel needs it.
enum CUfunc_cache : int {
  CU_FUNC_CACHE_PREFER_NONE = 0,
  CU_FUNC_CACHE_PREFER_SHARED = 1,
  CU_FUNC_CACHE_PREFER_L1 = 2,
  CU_FUNC_CACHE_PREFER_EQUAL = 3,
};

// Decides how strictly the driver treats potentially unsafe calls made while a capture is open:
// GLOBAL also takes account of captures begun by other threads, THREAD_LOCAL looks at the calling
// thread's, and RELAXED forbids the least.
enum CUstreamCaptureMode : int {
  CU_STREAM_CAPTURE_MODE_GLOBAL = 0,
  CU_STREAM_CAPTURE_MODE_THREAD_LOCAL = 1,
  CU_STREAM_CAPTURE_MODE_RELAXED = 2,
};

enum CUstreamCaptureStatus : int {
  CU_STREAM_CAPTURE_STATUS_NONE = 0,
  CU_STREAM_CAPTURE_STATUS_ACTIVE = 1,
  // The capture has been spoiled by an error but is not over: the stream stays in this state until
  // the capture is ended, and ending it reports the failure instead of giving a graph.
  CU_STREAM_CAPTURE_STATUS_INVALIDATED = 2,
};

// Tells how CUmemLocation::id is to be read. Value 0 is INVALID, so a zero-filled location names
// no place by accident.
enum CUmemLocationType : int {
  CU_MEM_LOCATION_TYPE_INVALID = 0,
  CU_MEM_LOCATION_TYPE_DEVICE = 1,
  CU_MEM_LOCATION_TYPE_HOST = 2,
  CU_MEM_LOCATION_TYPE_HOST_NUMA = 3,
  CU_MEM_LOCATION_TYPE_HOST_NUMA_CURRENT = 4,
};

// Setting and unsetting come in pairs, with the undoing value one above the other: 3 sets the
// preferred location and 4 clears it. These are separate commands, not bits, so they cannot be
// combined. There is no member for 0.
enum CUmem_advise : int {
  CU_MEM_ADVISE_SET_READ_MOSTLY = 1,
  CU_MEM_ADVISE_UNSET_READ_MOSTLY = 2,
  CU_MEM_ADVISE_SET_PREFERRED_LOCATION = 3,
  CU_MEM_ADVISE_UNSET_PREFERRED_LOCATION = 4,
  CU_MEM_ADVISE_SET_ACCESSED_BY = 5,
  CU_MEM_ADVISE_UNSET_ACCESSED_BY = 6,
};

// Stored in CUDA_EXTERNAL_MEMORY_HANDLE_DESC::type, where it selects the union arm the driver
// reads: `fd` for OPAQUE_FD, `win32` for the two Windows kinds.
enum CUexternalMemoryHandleType : int {
  CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD = 1,
  CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32 = 2,
  CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32_KMT = 3,
};

// Numbered as bits 1, 2 and 4; they state who may access managed memory.
enum CUmemAttach_flags : unsigned int {
  CU_MEM_ATTACH_GLOBAL = 1,
  CU_MEM_ATTACH_HOST = 2,
  CU_MEM_ATTACH_SINGLE = 4,
};

// Bits that may be combined, such as 1 | 8 = 9. The underlying type equals that of end_capture's
// `instantiate_flags`, so one member or a combination passes there without a cast or narrowing.
enum CUgraphInstantiate_flags : unsigned long long {
  CUDA_GRAPH_INSTANTIATE_FLAG_AUTO_FREE_ON_LAUNCH = 1,
  CUDA_GRAPH_INSTANTIATE_FLAG_UPLOAD = 2,
  CUDA_GRAPH_INSTANTIATE_FLAG_DEVICE_LAUNCH = 4,
  CUDA_GRAPH_INSTANTIATE_FLAG_USE_NODE_PRIORITY = 8,
};

// cuModuleLoadDataEx's options that the substitute driver reads, up to the
// last that CUDA 13.0 knows.
enum CUjit_option : int {
  // Options go to the driver as an array of these keys beside an equally long array of void*
  // values. An integer value is stored in the pointer itself, not pointed to, so reading one means
  // casting the void* back to an integer.
  CU_JIT_MAX_REGISTERS = 0,
  CU_JIT_WALL_TIME = 2,
  CU_JIT_INFO_LOG_BUFFER = 3,
  // Works both ways: the caller gives the buffer's capacity, and the driver writes the number of
  // bytes it filled back into the same value slot. The value array must therefore be writable. The
  // error log's size behaves alike.
  CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES = 4,
  CU_JIT_ERROR_LOG_BUFFER = 5,
  CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES = 6,
  CU_JIT_OPTIMIZATION_LEVEL = 7,
  CU_JIT_LOG_VERBOSE = 12,
  // Belongs with the next two options: one array of names, a parallel array of addresses, and the
  // count that gives the length of both.
  CU_JIT_GLOBAL_SYMBOL_NAMES = 17,
  CU_JIT_GLOBAL_SYMBOL_ADDRESSES = 18,
  CU_JIT_GLOBAL_SYMBOL_COUNT = 19,
  CU_JIT_OVERRIDE_DIRECTIVE_VALUES = 33,
};

// The keys of cuLaunchKernel's `extra` array, as NVIDIA's header spells them.
#define CU_LAUNCH_PARAM_END_AS_INT 0x00
// The key that ends the `extra` array. It equals a null pointer, so an array without it would be
// read past its end.
#define CU_LAUNCH_PARAM_END ((void*)CU_LAUNCH_PARAM_END_AS_INT)
// The _AS_INT forms are plain integers and can be used in #if or as case labels; the pointer forms
// contain a cast to void* and cannot.
#define CU_LAUNCH_PARAM_BUFFER_POINTER_AS_INT 0x01
// Keys and values alternate in `extra`: BUFFER_POINTER, the packed arguments, BUFFER_SIZE, the
// address of their size, END. A launch passes its arguments either this way or through the array
// of parameter pointers, not both.
#define CU_LAUNCH_PARAM_BUFFER_POINTER ((void*)CU_LAUNCH_PARAM_BUFFER_POINTER_AS_INT)
#define CU_LAUNCH_PARAM_BUFFER_SIZE_AS_INT 0x02
// Its value is the address of a size_t, not the size itself, so that variable must live until the
// launch call returns.
#define CU_LAUNCH_PARAM_BUFFER_SIZE ((void*)CU_LAUNCH_PARAM_BUFFER_SIZE_AS_INT)

// The rest only pass through the entry-point table.
#define NUVEX_CU_VALUE_ENUM(name) \
  enum name : int {};
// Becomes "enum CUaddress_mode : int {};". With a fixed underlying type an enum without members
// can still hold every int, and it keeps the right size in the entry points' signatures while
// staying a type of its own.
NUVEX_CU_VALUE_ENUM(CUaddress_mode)
NUVEX_CU_VALUE_ENUM(CUarray_format)
NUVEX_CU_VALUE_ENUM(CUcoredumpSettings)
NUVEX_CU_VALUE_ENUM(CUdevResourceType)
NUVEX_CU_VALUE_ENUM(CUdevice_P2PAttribute)
NUVEX_CU_VALUE_ENUM(CUdriverProcAddressQueryResult)
NUVEX_CU_VALUE_ENUM(CUexecAffinityType)
NUVEX_CU_VALUE_ENUM(CUfilter_mode)
NUVEX_CU_VALUE_ENUM(CUflushGPUDirectRDMAWritesScope)
NUVEX_CU_VALUE_ENUM(CUflushGPUDirectRDMAWritesTarget)
NUVEX_CU_VALUE_ENUM(CUfunctionLoadingState)
NUVEX_CU_VALUE_ENUM(CUgraphMem_attribute)
NUVEX_CU_VALUE_ENUM(CUgraphNodeType)
NUVEX_CU_VALUE_ENUM(CUjitInputType)
NUVEX_CU_VALUE_ENUM(CUlaunchAttributeID)
NUVEX_CU_VALUE_ENUM(CUlibraryOption)
NUVEX_CU_VALUE_ENUM(CUlimit)
NUVEX_CU_VALUE_ENUM(CUmemAccess_flags)
NUVEX_CU_VALUE_ENUM(CUmemAllocationGranularity_flags)
NUVEX_CU_VALUE_ENUM(CUmemAllocationHandleType)
NUVEX_CU_VALUE_ENUM(CUmemPool_attribute)
NUVEX_CU_VALUE_ENUM(CUmemRangeHandleType)
NUVEX_CU_VALUE_ENUM(CUmem_range_attribute)
NUVEX_CU_VALUE_ENUM(CUmoduleLoadingMode)
NUVEX_CU_VALUE_ENUM(CUmulticastGranularity_flags)
NUVEX_CU_VALUE_ENUM(CUoutput_mode)
NUVEX_CU_VALUE_ENUM(CUpointer_attribute)
NUVEX_CU_VALUE_ENUM(CUsharedconfig)
NUVEX_CU_VALUE_ENUM(CUtensorMapDataType)
NUVEX_CU_VALUE_ENUM(CUtensorMapFloatOOBfill)
NUVEX_CU_VALUE_ENUM(CUtensorMapInterleave)
NUVEX_CU_VALUE_ENUM(CUtensorMapL2promotion)
NUVEX_CU_VALUE_ENUM(CUtensorMapSwizzle)
#undef NUVEX_CU_VALUE_ENUM
using CUkernelNodeAttrID = CUlaunchAttributeID;
using CUstreamAttrID = CUlaunchAttributeID;

// ---- Structs with fields ------------------------------------------------
struct CUuuid_st {
  // Sixteen raw bytes, not text: there is no terminating NUL and a zero may occur anywhere. char
  // may be signed, so convert to unsigned char before printing as hex, or 0xF0 comes out as a
  // negative number.
  char bytes[16];
};
using CUuuid = CUuuid_st;
// The driver fills the structure through a pointer, so a smaller one would be written past its
// end.
static_assert(sizeof(CUuuid) == 16);

// Passed by value to the interprocess entry points.
struct CUipcEventHandle_st {
  // Opaque contents that are copied byte for byte to the other process. The size matters even
  // though nobody reads the bytes, since it determines how the struct is passed by value.
  char reserved[64];
};
using CUipcEventHandle = CUipcEventHandle_st;
struct CUipcMemHandle_st {
  char reserved[64];
};
using CUipcMemHandle = CUipcMemHandle_st;

// The meaning of `id` depends on `type`: a device ordinal for DEVICE, a node number for HOST_NUMA,
// and ignored for HOST.
struct CUmemLocation_st {
  CUmemLocationType type;
  int id;
};
using CUmemLocation = CUmemLocation_st;
static_assert(sizeof(CUmemLocation) == 8 && offsetof(CUmemLocation, id) == 4);

// Stays incomplete, so code that sees only this declaration can carry a pointer to attributes but
// cannot build or index them.
struct CUlaunchAttribute_st;  // read only by the driver
using CUlaunchAttribute = CUlaunchAttribute_st;

// The grid is counted in blocks and the block in threads: a grid of 4 x 1 x 1 with blocks of 256 x
// 1 x 1 runs 1024 threads. An unused dimension is 1, not 0.
struct CUlaunchConfig_st {
  unsigned int gridDimX;
  unsigned int gridDimY;
  unsigned int gridDimZ;
  unsigned int blockDimX;
  unsigned int blockDimY;
  unsigned int blockDimZ;
  // Dynamic shared memory for each block, in addition to what the kernel declares statically.
  unsigned int sharedMemBytes;
  // Null selects the default stream, as in CudaStream::stream_handle. The seven ints before it
  // take 28 bytes, and 4 bytes of padding bring the pointer to offset 32.
  CUstream hStream;
  CUlaunchAttribute* attrs;
  // The number of entries behind `attrs`; 0 when there are none.
  unsigned int numAttrs;
};
using CUlaunchConfig = CUlaunchConfig_st;
// The last field ends at 48 + 4 = 52, and the 8-byte alignment of the pointers rounds the size up
// to 56.
static_assert(offsetof(CUlaunchConfig, hStream) == 32 && offsetof(CUlaunchConfig, attrs) == 40 &&
              offsetof(CUlaunchConfig, numAttrs) == 48 && sizeof(CUlaunchConfig) == 56);

// Value-initialise this before filling it in: the driver expects the reserved words to be zero,
// and leftover stack contents there can make the import fail.
struct CUDA_EXTERNAL_MEMORY_HANDLE_DESC_st {
  CUexternalMemoryHandleType type;
  // Only the arm chosen by `type` is meaningful. The largest arm holds two pointers, so the union
  // takes 16 bytes whichever is used.
  union {
    int fd;
    struct {
      void* handle;
      const void* name;
    } win32;
    const void* nvSciBufObject;
  } handle;
  // The size of the whole imported object in bytes, not of a range mapped from it later.
  unsigned long long size;
  unsigned int flags;
  unsigned int reserved[16];
};
using CUDA_EXTERNAL_MEMORY_HANDLE_DESC = CUDA_EXTERNAL_MEMORY_HANDLE_DESC_st;
// After the 4-byte `type` come 4 bytes of padding, then the union from 8 to 24, `size` to 32 and
// `flags` to 36. The sixteen reserved words end at 100, rounded up to 104.
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, handle) == 8 &&
              offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, size) == 24 &&
              offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, flags) == 32 &&
              sizeof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC) == 104);

// Describes one range of an import by start and length, whereas ExternalMemory::map_range takes
// two bounds: the range [4096, 12288) is offset 4096 and size 8192. The reserved words must be
// zero here as well.
struct CUDA_EXTERNAL_MEMORY_BUFFER_DESC_st {
  unsigned long long offset;
  unsigned long long size;
  unsigned int flags;
  unsigned int reserved[16];
};
using CUDA_EXTERNAL_MEMORY_BUFFER_DESC = CUDA_EXTERNAL_MEMORY_BUFFER_DESC_st;
// `flags` ends at 20 and the reserved words at 84, which the 8-byte alignment rounds up to 88.
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_BUFFER_DESC, flags) == 16 &&
              sizeof(CUDA_EXTERNAL_MEMORY_BUFFER_DESC) == 88);

// ---- Structs only passed by pointer -------------------------------------
#define NUVEX_CU_OPAQUE_STRUCT(name) \
  struct name##_st;                  \
  using name = name##_st;
// Becomes "struct CUDA_ARRAY3D_DESCRIPTOR_st;" and an alias without the suffix. Unlike the handle
// macro, the alias names the struct itself, so signatures spell out the pointer. Using sizeof on
// it or declaring a variable of it fails to compile until a definition with the same _st tag
// exists.
NUVEX_CU_OPAQUE_STRUCT(CUDA_ARRAY3D_DESCRIPTOR)
NUVEX_CU_OPAQUE_STRUCT(CUDA_ARRAY_DESCRIPTOR)
NUVEX_CU_OPAQUE_STRUCT(CUDA_ARRAY_MEMORY_REQUIREMENTS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_ARRAY_SPARSE_PROPERTIES)
NUVEX_CU_OPAQUE_STRUCT(CUDA_BATCH_MEM_OP_NODE_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_EXTERNAL_MEMORY_MIPMAPPED_ARRAY_DESC)
NUVEX_CU_OPAQUE_STRUCT(CUDA_EXTERNAL_SEMAPHORE_HANDLE_DESC)
NUVEX_CU_OPAQUE_STRUCT(CUDA_EXTERNAL_SEMAPHORE_SIGNAL_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_EXTERNAL_SEMAPHORE_WAIT_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_EXT_SEM_SIGNAL_NODE_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_EXT_SEM_WAIT_NODE_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_GRAPH_INSTANTIATE_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_HOST_NODE_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_KERNEL_NODE_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_LAUNCH_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_MEMCPY2D)
NUVEX_CU_OPAQUE_STRUCT(CUDA_MEMCPY3D)
NUVEX_CU_OPAQUE_STRUCT(CUDA_MEMCPY3D_PEER)
NUVEX_CU_OPAQUE_STRUCT(CUDA_MEMSET_NODE_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_MEM_ALLOC_NODE_PARAMS)
NUVEX_CU_OPAQUE_STRUCT(CUDA_RESOURCE_DESC)
NUVEX_CU_OPAQUE_STRUCT(CUDA_RESOURCE_VIEW_DESC)
NUVEX_CU_OPAQUE_STRUCT(CUDA_TEXTURE_DESC)
NUVEX_CU_OPAQUE_STRUCT(CUarrayMapInfo)
NUVEX_CU_OPAQUE_STRUCT(CUasyncNotificationInfo)
NUVEX_CU_OPAQUE_STRUCT(CUctxCreateParams)
NUVEX_CU_OPAQUE_STRUCT(CUdevResource)
NUVEX_CU_OPAQUE_STRUCT(CUdevprop)
NUVEX_CU_OPAQUE_STRUCT(CUexecAffinityParam)
NUVEX_CU_OPAQUE_STRUCT(CUgraphEdgeData)
NUVEX_CU_OPAQUE_STRUCT(CUgraphExecUpdateResultInfo)
NUVEX_CU_OPAQUE_STRUCT(CUgraphNodeParams)
NUVEX_CU_OPAQUE_STRUCT(CUlaunchAttributeValue)
NUVEX_CU_OPAQUE_STRUCT(CUmemAccessDesc)
NUVEX_CU_OPAQUE_STRUCT(CUmemAllocationProp)
NUVEX_CU_OPAQUE_STRUCT(CUmemPoolProps)
NUVEX_CU_OPAQUE_STRUCT(CUmemPoolPtrExportData)
NUVEX_CU_OPAQUE_STRUCT(CUmulticastObjectProp)
NUVEX_CU_OPAQUE_STRUCT(CUstreamBatchMemOpParams)
NUVEX_CU_OPAQUE_STRUCT(CUtensorMap)
#undef NUVEX_CU_OPAQUE_STRUCT
using CUkernelNodeAttrValue = CUlaunchAttributeValue;
using CUstreamAttrValue = CUlaunchAttributeValue;

// ---- Callbacks ----------------------------------------------------------
using CUhostFn = void (*)(void* userData);
using CUstreamCallback = void (*)(CUstream hStream, CUresult status, void* userData);
using CUoccupancyB2DSize = std::size_t (*)(int blockSize);
using CUasyncCallback = void (*)(CUasyncNotificationInfo* info, void* userData,
                                 CUasyncCallbackHandle callback);
