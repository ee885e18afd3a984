// Compile-time check of the runtime API list against NVIDIA's header (built
// once with CUDA 12.6's and once with CUDA 13's): every access function has the header's signature, the by-value
// structs have its layout and the status codes its values. NVIDIA's header is
// read by this file only. Ours comes first: the header's per-thread-stream
// macros would otherwise rename our entries.
#include <cstddef>
#include <type_traits>

#include "nuvex/runtime/sys.hpp"
#include "runtime/release_layouts.hpp"
#include "support/nvidia_signature.hpp"

#include <cuda_runtime_api.h>
#include <cuda_profiler_api.h>

// The header of the release the check is built for, not another one on the
// compiler's default path.
static_assert(CUDART_VERSION == NUVEX_CHECKED_CUDART_VERSION);

namespace ours = nuvex::runtime;

// Deprecated entry points are still exported, and still checked.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

#define NUVEX_SAME_ENUM(name)            \
  NUVEX_STANDS_FOR(ours::name, ::name)   \
  static_assert(sizeof(ours::name) == sizeof(::name));
// Size is all that is compared for these enums, since an enumerator keeps its value out of its
// type; the status codes and a few other values are compared further down. The size matters
// because an enum passed by value, or written through a pointer, has to take as many bytes on both
// sides of the library boundary.
NUVEX_SAME_ENUM(cudaError)
NUVEX_SAME_ENUM(cudaMemcpyKind)
NUVEX_SAME_ENUM(cudaDeviceAttr)
NUVEX_SAME_ENUM(cudaChannelFormatKind)
NUVEX_SAME_ENUM(cudaMemoryType)
NUVEX_SAME_ENUM(cudaLimit)
NUVEX_SAME_ENUM(cudaFuncCache)
NUVEX_SAME_ENUM(cudaSharedMemConfig)
NUVEX_SAME_ENUM(cudaFuncAttribute)
NUVEX_SAME_ENUM(cudaStreamCaptureMode)
NUVEX_SAME_ENUM(cudaStreamCaptureStatus)
NUVEX_SAME_ENUM(cudaMemRangeAttribute)
NUVEX_SAME_ENUM(cudaMemPoolAttr)
NUVEX_SAME_ENUM(cudaMemAccessFlags)
NUVEX_SAME_ENUM(cudaMemAllocationHandleType)
NUVEX_SAME_ENUM(cudaGraphMemAttributeType)
NUVEX_SAME_ENUM(cudaDeviceP2PAttr)
NUVEX_SAME_ENUM(cudaGraphNodeType)
NUVEX_SAME_ENUM(cudaDriverEntryPointQueryResult)
NUVEX_SAME_ENUM(cudaFlushGPUDirectRDMAWritesTarget)
NUVEX_SAME_ENUM(cudaFlushGPUDirectRDMAWritesScope)
NUVEX_SAME_ENUM(cudaLaunchAttributeID)

// Handles: our tag stands for whatever NVIDIA's handle points to.
#define NUVEX_SAME_HANDLE(handle) \
  NUVEX_STANDS_FOR(std::remove_pointer_t<ours::handle>, std::remove_pointer_t<::handle>)
NUVEX_SAME_HANDLE(cudaArray_t)
NUVEX_SAME_HANDLE(cudaMipmappedArray_t)
NUVEX_SAME_HANDLE(cudaGraphicsResource_t)
NUVEX_SAME_HANDLE(cudaExternalMemory_t)
NUVEX_SAME_HANDLE(cudaExternalSemaphore_t)
NUVEX_SAME_HANDLE(cudaAsyncCallbackHandle_t)
// These share the driver's global tags, so they must be NVIDIA's types as they are.
static_assert(std::is_same_v<ours::cudaStream_t, ::cudaStream_t>);
// Same type, not merely same size: both sides point to one global struct tag, so the handles pass
// between the two sets of declarations without a cast. A tag declared inside our namespace would
// be another type and stop the build here.
static_assert(std::is_same_v<ours::cudaEvent_t, ::cudaEvent_t>);
static_assert(std::is_same_v<ours::cudaGraph_t, ::cudaGraph_t>);
static_assert(std::is_same_v<ours::cudaGraphNode_t, ::cudaGraphNode_t>);
static_assert(std::is_same_v<ours::cudaGraphExec_t, ::cudaGraphExec_t>);
static_assert(std::is_same_v<ours::cudaUserObject_t, ::cudaUserObject_t>);
static_assert(std::is_same_v<ours::cudaMemPool_t, ::cudaMemPool_t>);
static_assert(std::is_same_v<ours::cudaFunction_t, ::cudaFunction_t>);
static_assert(std::is_same_v<ours::cudaKernel_t, ::cudaKernel_t>);
// Texture and surface objects are integers, not pointers. std::is_same_v tells unsigned long from
// unsigned long long even where both have 8 bytes, so the exact integer type has to match.
static_assert(std::is_same_v<ours::cudaTextureObject_t, ::cudaTextureObject_t>);
static_assert(std::is_same_v<ours::cudaSurfaceObject_t, ::cudaSurfaceObject_t>);
static_assert(std::is_same_v<ours::cudaGraphConditionalHandle, ::cudaGraphConditionalHandle>);

// Pairs the types without comparing sizes. Some of these structs, such as cudaDeviceProp, change
// size between releases, so a size check here would fail in one of the two builds. A struct that
// our code fills or passes by value needs NUVEX_SAME_LAYOUT or a check of its own instead.
#define NUVEX_SAME_STRUCT(name) NUVEX_STANDS_FOR(ours::name, ::name)
NUVEX_SAME_STRUCT(cudaDeviceProp)
NUVEX_SAME_STRUCT(cudaArrayMemoryRequirements)
NUVEX_SAME_STRUCT(cudaArraySparseProperties)
NUVEX_SAME_STRUCT(cudaResourceDesc)
NUVEX_SAME_STRUCT(cudaResourceViewDesc)
NUVEX_SAME_STRUCT(cudaTextureDesc)
NUVEX_SAME_STRUCT(cudaFuncAttributes)
NUVEX_SAME_STRUCT(cudaPointerAttributes)
NUVEX_SAME_STRUCT(cudaMemcpy3DParms)
NUVEX_SAME_STRUCT(cudaMemcpy3DPeerParms)
NUVEX_SAME_STRUCT(cudaMemPoolProps)
NUVEX_SAME_STRUCT(cudaMemPoolPtrExportData)
NUVEX_SAME_STRUCT(cudaMemAccessDesc)
NUVEX_SAME_STRUCT(cudaMemLocation)
NUVEX_SAME_STRUCT(cudaExternalMemoryHandleDesc)
NUVEX_SAME_STRUCT(cudaExternalMemoryBufferDesc)
NUVEX_SAME_STRUCT(cudaExternalMemoryMipmappedArrayDesc)
NUVEX_SAME_STRUCT(cudaExternalSemaphoreHandleDesc)
NUVEX_SAME_STRUCT(cudaKernelNodeParams)
NUVEX_SAME_STRUCT(cudaHostNodeParams)
NUVEX_SAME_STRUCT(cudaMemsetParams)
NUVEX_SAME_STRUCT(cudaMemAllocNodeParams)
NUVEX_SAME_STRUCT(cudaExternalSemaphoreSignalNodeParams)
NUVEX_SAME_STRUCT(cudaExternalSemaphoreWaitNodeParams)
NUVEX_SAME_STRUCT(cudaGraphNodeParams)
NUVEX_SAME_STRUCT(cudaGraphEdgeData)
NUVEX_SAME_STRUCT(cudaGraphExecUpdateResultInfo)
NUVEX_SAME_STRUCT(cudaGraphInstantiateParams)
NUVEX_SAME_STRUCT(cudaLaunchConfig_t)
NUVEX_SAME_STRUCT(cudaAsyncNotificationInfo)
NUVEX_SAME_STRUCT(cudaUUID_t)
NUVEX_SAME_STRUCT(cudaLaunchAttributeValue)

// The structs passed by value, laid out as NVIDIA lays them out.
#define NUVEX_SAME_LAYOUT(name)                          \
  NUVEX_STANDS_FOR(ours::name, ::name)                   \
  static_assert(sizeof(ours::name) == sizeof(::name));   \
  static_assert(alignof(ours::name) == alignof(::name));
#define NUVEX_SAME_FIELD(name, field)                                  \
  static_assert(offsetof(ours::name, field) == offsetof(::name, field)); \
  static_assert(std::is_same_v<nuvex::testing::nvidia_type_t<decltype(ours::name::field)>, decltype(::name::field)>);
NUVEX_SAME_LAYOUT(dim3)
NUVEX_SAME_FIELD(dim3, x)
NUVEX_SAME_FIELD(dim3, y)
NUVEX_SAME_FIELD(dim3, z)
NUVEX_SAME_LAYOUT(cudaExtent)
NUVEX_SAME_FIELD(cudaExtent, width)
NUVEX_SAME_FIELD(cudaExtent, height)
NUVEX_SAME_FIELD(cudaExtent, depth)
NUVEX_SAME_LAYOUT(cudaPitchedPtr)
NUVEX_SAME_FIELD(cudaPitchedPtr, ptr)
NUVEX_SAME_FIELD(cudaPitchedPtr, pitch)
NUVEX_SAME_FIELD(cudaPitchedPtr, xsize)
NUVEX_SAME_FIELD(cudaPitchedPtr, ysize)
NUVEX_SAME_LAYOUT(cudaChannelFormatDesc)
NUVEX_SAME_FIELD(cudaChannelFormatDesc, x)
NUVEX_SAME_FIELD(cudaChannelFormatDesc, w)
NUVEX_SAME_FIELD(cudaChannelFormatDesc, f)
NUVEX_SAME_LAYOUT(cudaIpcEventHandle_t)
NUVEX_SAME_LAYOUT(cudaIpcMemHandle_t)

#define NUVEX_SAME_CODE(name, value) static_assert(ours::name == static_cast<int>(::name), #name);
#if CUDART_VERSION >= 13000
#define NUVEX_SAME_CODE_SINCE_13 NUVEX_SAME_CODE
#else
#define NUVEX_SAME_CODE_SINCE_13(name, value)
#endif
NUVEX_CUDA_ERROR_CODES_BY_RELEASE(NUVEX_SAME_CODE, NUVEX_SAME_CODE_SINCE_13)
static_assert(ours::cudaMemcpyDefault == static_cast<int>(::cudaMemcpyDefault));
// Samples of the attribute values, which the size check on cudaDeviceAttr cannot vouch for. The
// cast turns the header's enumerator into a plain integer, so its enum type plays no part in the
// comparison.
static_assert(ours::cudaDevAttrMaxThreadsPerBlock == static_cast<int>(::cudaDevAttrMaxThreadsPerBlock));
static_assert(ours::cudaDevAttrWarpSize == static_cast<int>(::cudaDevAttrWarpSize));
static_assert(ours::cudaDevAttrMultiProcessorCount == static_cast<int>(::cudaDevAttrMultiProcessorCount));
static_assert(ours::cudaDevAttrComputeCapabilityMajor == static_cast<int>(::cudaDevAttrComputeCapabilityMajor));
static_assert(ours::cudaDevAttrComputeCapabilityMinor == static_cast<int>(::cudaDevAttrComputeCapabilityMinor));

// The header declares a per-thread-stream twin only in per-thread mode, as
// the usual entry point renamed, so a twin is checked against the entry it
// twins. PER_THREAD_TWIN_OF_<name> names that entry; for any other name the
// probe below falls back to the name itself.
#define NUVEX_TWIN_OF(base) ~, base
// A new twin in the entry list needs a line here with exactly its spelling, because the macro name
// is formed by pasting. Without one the probe looks for the suffixed name in the header, which
// does not declare it in this mode, so the omission stops the build and does not pass unnoticed.
#define PER_THREAD_TWIN_OF_cudaEventRecordWithFlags_ptsz NUVEX_TWIN_OF(cudaEventRecordWithFlags)
#define PER_THREAD_TWIN_OF_cudaEventRecord_ptsz NUVEX_TWIN_OF(cudaEventRecord)
#define PER_THREAD_TWIN_OF_cudaFreeAsync_ptsz NUVEX_TWIN_OF(cudaFreeAsync)
#define PER_THREAD_TWIN_OF_cudaGraphLaunch_ptsz NUVEX_TWIN_OF(cudaGraphLaunch)
#define PER_THREAD_TWIN_OF_cudaGraphUpload_ptsz NUVEX_TWIN_OF(cudaGraphUpload)
#define PER_THREAD_TWIN_OF_cudaLaunchCooperativeKernel_ptsz NUVEX_TWIN_OF(cudaLaunchCooperativeKernel)
#define PER_THREAD_TWIN_OF_cudaLaunchHostFunc_ptsz NUVEX_TWIN_OF(cudaLaunchHostFunc)
#define PER_THREAD_TWIN_OF_cudaLaunchKernelExC_ptsz NUVEX_TWIN_OF(cudaLaunchKernelExC)
#define PER_THREAD_TWIN_OF_cudaLaunchKernel_ptsz NUVEX_TWIN_OF(cudaLaunchKernel)
#define PER_THREAD_TWIN_OF_cudaMallocAsync_ptsz NUVEX_TWIN_OF(cudaMallocAsync)
#define PER_THREAD_TWIN_OF_cudaMallocFromPoolAsync_ptsz NUVEX_TWIN_OF(cudaMallocFromPoolAsync)
#define PER_THREAD_TWIN_OF_cudaMemcpy2DAsync_ptsz NUVEX_TWIN_OF(cudaMemcpy2DAsync)
// The suffix is part of the exported name: in this list _ptds marks the calls that take no stream
// and _ptsz those that are given one, for cudaLaunchKernelExC inside its launch configuration.
#define PER_THREAD_TWIN_OF_cudaMemcpy2D_ptds NUVEX_TWIN_OF(cudaMemcpy2D)
#define PER_THREAD_TWIN_OF_cudaMemcpyAsync_ptsz NUVEX_TWIN_OF(cudaMemcpyAsync)
#define PER_THREAD_TWIN_OF_cudaMemcpyFromSymbolAsync_ptsz NUVEX_TWIN_OF(cudaMemcpyFromSymbolAsync)
#define PER_THREAD_TWIN_OF_cudaMemcpyFromSymbol_ptds NUVEX_TWIN_OF(cudaMemcpyFromSymbol)
#define PER_THREAD_TWIN_OF_cudaMemcpyToSymbolAsync_ptsz NUVEX_TWIN_OF(cudaMemcpyToSymbolAsync)
#define PER_THREAD_TWIN_OF_cudaMemcpyToSymbol_ptds NUVEX_TWIN_OF(cudaMemcpyToSymbol)
#define PER_THREAD_TWIN_OF_cudaMemcpy_ptds NUVEX_TWIN_OF(cudaMemcpy)
#define PER_THREAD_TWIN_OF_cudaMemset2DAsync_ptsz NUVEX_TWIN_OF(cudaMemset2DAsync)
#define PER_THREAD_TWIN_OF_cudaMemset2D_ptds NUVEX_TWIN_OF(cudaMemset2D)
#define PER_THREAD_TWIN_OF_cudaMemsetAsync_ptsz NUVEX_TWIN_OF(cudaMemsetAsync)
#define PER_THREAD_TWIN_OF_cudaMemset_ptds NUVEX_TWIN_OF(cudaMemset)
#define PER_THREAD_TWIN_OF_cudaStreamAddCallback_ptsz NUVEX_TWIN_OF(cudaStreamAddCallback)
#define PER_THREAD_TWIN_OF_cudaStreamAttachMemAsync_ptsz NUVEX_TWIN_OF(cudaStreamAttachMemAsync)
#define PER_THREAD_TWIN_OF_cudaStreamBeginCapture_ptsz NUVEX_TWIN_OF(cudaStreamBeginCapture)
#define PER_THREAD_TWIN_OF_cudaStreamEndCapture_ptsz NUVEX_TWIN_OF(cudaStreamEndCapture)
#define PER_THREAD_TWIN_OF_cudaStreamIsCapturing_ptsz NUVEX_TWIN_OF(cudaStreamIsCapturing)
#define PER_THREAD_TWIN_OF_cudaStreamQuery_ptsz NUVEX_TWIN_OF(cudaStreamQuery)
#define PER_THREAD_TWIN_OF_cudaStreamSynchronize_ptsz NUVEX_TWIN_OF(cudaStreamSynchronize)
#define PER_THREAD_TWIN_OF_cudaStreamWaitEvent_ptsz NUVEX_TWIN_OF(cudaStreamWaitEvent)

// Callers end their list with a spare ~ so that the variadic part is not left empty.
#define NUVEX_SECOND(a, b, ...) b
// The extra step expands the arguments before they are counted. Arguments are split at the commas
// before expansion, so a macro that expands to "~, cudaMemcpy" would count as a single argument if
// it were given to NUVEX_SECOND directly.
#define NUVEX_SECOND_OF(...) NUVEX_SECOND(__VA_ARGS__)
// For cudaMemcpy_ptds the pasted name expands to "~, cudaMemcpy", the list becomes (~, cudaMemcpy,
// cudaMemcpy_ptds, ~) and the second item is cudaMemcpy. For cudaMalloc the pasted name is no
// macro and stays one token, so the second item is cudaMalloc itself.
#define NUVEX_HEADER_NAME(name) NUVEX_SECOND_OF(PER_THREAD_TWIN_OF_##name, name, ~)

// nvidia_type_t puts NVIDIA's types in place of ours throughout our entry's type, so the
// comparison covers the return type and each parameter. Any const or reference on our declaration
// is stripped first, as the header declares a plain function.
#define NUVEX_CHECK_SIGNATURE(name)                                                                 \
  static_assert(std::is_same_v<nuvex::testing::nvidia_type_t<std::remove_cvref_t<decltype(ours::sys::name)>>, \
                               decltype(::NUVEX_HEADER_NAME(name))>,                               \
                #name " differs from NVIDIA's declaration");
// Expands to nothing, for an entry that the header being checked does not declare.
#define NUVEX_SKIP_SIGNATURE(name)
// Picks the checking macro unless NUVEX_NOT_IN_CHECKED_HEADER_<name> expands to two items, the
// second being NUVEX_SKIP_SIGNATURE. Defining it empty or as 1 still leaves NUVEX_CHECK_SIGNATURE
// in second place. The (name) stands outside the call, so the macro picked is expanded afterwards
// and can use NUVEX_SECOND_OF again. ret and params are not used: the type comes from the declared
// entry.
#define NUVEX_SAME_SIGNATURE(name, ret, params) \
  NUVEX_SECOND_OF(NUVEX_NOT_IN_CHECKED_HEADER_##name, NUVEX_CHECK_SIGNATURE, ~)(name)
// The types used in the signatures have to be paired above this line, since nvidia_type_t is
// worked out here for each entry in the list.
NUVEX_RUNTIME_API_ENTRY_POINTS(NUVEX_SAME_SIGNATURE)

// Struct layouts by release (README): the structs whose size CUDA 13 changed,
// with their size in CUDA 12.6. Against 12.6's header each has that size,
// against 13's another, so the README's list cannot fall behind the headers.
#define NUVEX_RELEASE_DEPENDENT_STRUCTS(X) \
  X(cudaDeviceProp, 1032)                  \
  X(cudaPointerAttributes, 24)             \
  X(cudaResourceDesc, 64)                  \
  X(cudaResourceViewDesc, 48)              \
  X(cudaExternalMemoryHandleDesc, 40)      \
  X(cudaExternalMemoryBufferDesc, 24)      \
  X(cudaExternalMemoryMipmappedArrayDesc, 64) \
  X(cudaExternalSemaphoreHandleDesc, 32)
#if NUVEX_CHECKED_CUDART_VERSION < 13000
#define NUVEX_CHECK_RELEASE_SIZE(name, size_in_12) \
  static_assert(sizeof(::name) == (size_in_12), #name " has another size in CUDA 12");
#else
#define NUVEX_CHECK_RELEASE_SIZE(name, size_in_12) \
  static_assert(sizeof(::name) != (size_in_12), #name " has CUDA 12's size in CUDA 13");
#endif
NUVEX_RELEASE_DEPENDENT_STRUCTS(NUVEX_CHECK_RELEASE_SIZE)

// The layouts our wrappers fill themselves are their release's.
#if NUVEX_CHECKED_CUDART_VERSION / 1000 == 12
static_assert(ours::layouts::pointer_attributes_major == 12);
// Sizes and offsets are compared, not field types. With 64-bit pointers a 4-byte type, a 4-byte
// device and two 8-byte pointers make the 24 bytes listed above for CUDA 12. The 13 build leaves
// this out, because there the header's struct has another size.
static_assert(sizeof(ours::layouts::PointerAttributes) == sizeof(::cudaPointerAttributes) &&
              offsetof(ours::layouts::PointerAttributes, type) == offsetof(::cudaPointerAttributes, type) &&
              offsetof(ours::layouts::PointerAttributes, device) == offsetof(::cudaPointerAttributes, device) &&
              offsetof(ours::layouts::PointerAttributes, devicePointer) ==
                  offsetof(::cudaPointerAttributes, devicePointer) &&
              offsetof(ours::layouts::PointerAttributes, hostPointer) ==
                  offsetof(::cudaPointerAttributes, hostPointer));
#endif
