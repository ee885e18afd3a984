// The CUDA runtime API's types as the binding sees them, declared from the
// API's published shape so that nothing needs NVIDIA's headers. Handles share
// the driver's struct tags (a cudaStream_t is a CUstream); structs that only
// travel by pointer stay incomplete; the few passed by value are laid out in
// full. Enumerations are int-sized like the C enums they stand for, and list
// only the members this layer names: any other value is a valid static_cast.
#pragma once

#include <cstddef>
#include <cstdint>

// The driver's handle tags, at global scope as the driver declares them.
struct CUstream_st;
// These tags must stay outside the namespace. The aliases below name them as ::CUevent_st and so
// on, so a cudaEvent_t is the same pointer type as the driver's CUevent and passes between the two
// APIs without a cast. Declared inside nuvex::runtime they would be new, unrelated types. They are
// never completed here, so a handle can be copied and compared, but dereferencing it does not
// compile.
struct CUevent_st;
struct CUgraph_st;
struct CUgraphNode_st;
struct CUgraphExec_st;
struct CUuserObject_st;
struct CUmemPoolHandle_st;
struct CUfunc_st;
struct CUkern_st;

namespace nuvex::runtime {

// ---- Status codes ---------------------------------------------------------
// X(name, value) over every member, ascending by value; the symbolic names of
// RuntimeApiError come from here. Since13 (with X's parameters) marks the
// members that CUDA 13's runtime added to those of 12.6: either release may
// be the one found, so both releases' codes are named.
#define NUVEX_CUDA_ERROR_CODES(X) NUVEX_CUDA_ERROR_CODES_BY_RELEASE(X, X)
// Entries carry no separator, so the macro passed in has to supply its own comma or semicolon.
// Both parameters are called with the same (name, value) pair. Passing X twice yields the full
// list, while a Since13 that expands to nothing drops 226 and 721 and leaves the 12.6 members. A
// new entry needs the trailing backslash unless it is the last, or the list ends early and the
// following lines become stray code.
#define NUVEX_CUDA_ERROR_CODES_BY_RELEASE(X, Since13) \
  X(cudaSuccess, 0)                               \
  X(cudaErrorInvalidValue, 1)                     \
  X(cudaErrorMemoryAllocation, 2)                 \
  X(cudaErrorInitializationError, 3)              \
  X(cudaErrorCudartUnloading, 4)                  \
  X(cudaErrorProfilerDisabled, 5)                 \
  X(cudaErrorProfilerNotInitialized, 6)           \
  X(cudaErrorProfilerAlreadyStarted, 7)           \
  X(cudaErrorProfilerAlreadyStopped, 8)           \
  X(cudaErrorInvalidConfiguration, 9)             \
  X(cudaErrorInvalidPitchValue, 12)               \
  X(cudaErrorInvalidSymbol, 13)                   \
  X(cudaErrorInvalidHostPointer, 16)              \
  X(cudaErrorInvalidDevicePointer, 17)            \
  X(cudaErrorInvalidTexture, 18)                  \
  X(cudaErrorInvalidTextureBinding, 19)           \
  X(cudaErrorInvalidChannelDescriptor, 20)        \
  X(cudaErrorInvalidMemcpyDirection, 21)          \
  X(cudaErrorAddressOfConstant, 22)               \
  X(cudaErrorTextureFetchFailed, 23)              \
  X(cudaErrorTextureNotBound, 24)                 \
  X(cudaErrorSynchronizationError, 25)            \
  X(cudaErrorInvalidFilterSetting, 26)            \
  X(cudaErrorInvalidNormSetting, 27)              \
  X(cudaErrorMixedDeviceExecution, 28)            \
  X(cudaErrorNotYetImplemented, 31)               \
  X(cudaErrorMemoryValueTooLarge, 32)             \
  X(cudaErrorStubLibrary, 34)                     \
  X(cudaErrorInsufficientDriver, 35)              \
  X(cudaErrorCallRequiresNewerDriver, 36)         \
  X(cudaErrorInvalidSurface, 37)                  \
  X(cudaErrorDuplicateVariableName, 43)           \
  X(cudaErrorDuplicateTextureName, 44)            \
  X(cudaErrorDuplicateSurfaceName, 45)            \
  X(cudaErrorDevicesUnavailable, 46)              \
  X(cudaErrorIncompatibleDriverContext, 49)       \
  X(cudaErrorMissingConfiguration, 52)            \
  X(cudaErrorPriorLaunchFailure, 53)              \
  X(cudaErrorLaunchMaxDepthExceeded, 65)          \
  X(cudaErrorLaunchFileScopedTex, 66)             \
  X(cudaErrorLaunchFileScopedSurf, 67)            \
  X(cudaErrorSyncDepthExceeded, 68)               \
  X(cudaErrorLaunchPendingCountExceeded, 69)      \
  X(cudaErrorInvalidDeviceFunction, 98)           \
  X(cudaErrorNoDevice, 100)                       \
  X(cudaErrorInvalidDevice, 101)                  \
  X(cudaErrorDeviceNotLicensed, 102)              \
  X(cudaErrorSoftwareValidityNotEstablished, 103) \
  X(cudaErrorStartupFailure, 127)                 \
  X(cudaErrorInvalidKernelImage, 200)             \
  X(cudaErrorDeviceUninitialized, 201)            \
  X(cudaErrorMapBufferObjectFailed, 205)          \
  X(cudaErrorUnmapBufferObjectFailed, 206)        \
  X(cudaErrorArrayIsMapped, 207)                  \
  X(cudaErrorAlreadyMapped, 208)                  \
  X(cudaErrorNoKernelImageForDevice, 209)         \
  X(cudaErrorAlreadyAcquired, 210)                \
  X(cudaErrorNotMapped, 211)                      \
  X(cudaErrorNotMappedAsArray, 212)               \
  X(cudaErrorNotMappedAsPointer, 213)             \
  X(cudaErrorECCUncorrectable, 214)               \
  X(cudaErrorUnsupportedLimit, 215)               \
  X(cudaErrorDeviceAlreadyInUse, 216)             \
  X(cudaErrorPeerAccessUnsupported, 217)          \
  X(cudaErrorInvalidPtx, 218)                     \
  X(cudaErrorInvalidGraphicsContext, 219)         \
  X(cudaErrorNvlinkUncorrectable, 220)            \
  X(cudaErrorJitCompilerNotFound, 221)            \
  X(cudaErrorUnsupportedPtxVersion, 222)          \
  X(cudaErrorJitCompilationDisabled, 223)         \
  X(cudaErrorUnsupportedExecAffinity, 224)        \
  X(cudaErrorUnsupportedDevSideSync, 225)         \
  Since13(cudaErrorContained, 226)                \
  X(cudaErrorInvalidSource, 300)                  \
  X(cudaErrorFileNotFound, 301)                   \
  X(cudaErrorSharedObjectSymbolNotFound, 302)     \
  X(cudaErrorSharedObjectInitFailed, 303)         \
  X(cudaErrorOperatingSystem, 304)                \
  X(cudaErrorInvalidResourceHandle, 400)          \
  X(cudaErrorIllegalState, 401)                   \
  X(cudaErrorLossyQuery, 402)                     \
  X(cudaErrorSymbolNotFound, 500)                 \
  X(cudaErrorNotReady, 600)                       \
  X(cudaErrorIllegalAddress, 700)                 \
  X(cudaErrorLaunchOutOfResources, 701)           \
  X(cudaErrorLaunchTimeout, 702)                  \
  X(cudaErrorLaunchIncompatibleTexturing, 703)    \
  X(cudaErrorPeerAccessAlreadyEnabled, 704)       \
  X(cudaErrorPeerAccessNotEnabled, 705)           \
  X(cudaErrorSetOnActiveProcess, 708)             \
  X(cudaErrorContextIsDestroyed, 709)             \
  X(cudaErrorAssert, 710)                         \
  X(cudaErrorTooManyPeers, 711)                   \
  X(cudaErrorHostMemoryAlreadyRegistered, 712)    \
  X(cudaErrorHostMemoryNotRegistered, 713)        \
  X(cudaErrorHardwareStackError, 714)             \
  X(cudaErrorIllegalInstruction, 715)             \
  X(cudaErrorMisalignedAddress, 716)              \
  X(cudaErrorInvalidAddressSpace, 717)            \
  X(cudaErrorInvalidPc, 718)                      \
  X(cudaErrorLaunchFailure, 719)                  \
  X(cudaErrorCooperativeLaunchTooLarge, 720)      \
  Since13(cudaErrorTensorMemoryLeak, 721)         \
  X(cudaErrorNotPermitted, 800)                   \
  X(cudaErrorNotSupported, 801)                   \
  X(cudaErrorSystemNotReady, 802)                 \
  X(cudaErrorSystemDriverMismatch, 803)           \
  X(cudaErrorCompatNotSupportedOnDevice, 804)     \
  X(cudaErrorMpsConnectionFailed, 805)            \
  X(cudaErrorMpsRpcFailure, 806)                  \
  X(cudaErrorMpsServerNotReady, 807)              \
  X(cudaErrorMpsMaxClientsReached, 808)           \
  X(cudaErrorMpsMaxConnectionsReached, 809)       \
  X(cudaErrorMpsClientTerminated, 810)            \
  X(cudaErrorCdpNotSupported, 811)                \
  X(cudaErrorCdpVersionMismatch, 812)             \
  X(cudaErrorStreamCaptureUnsupported, 900)       \
  X(cudaErrorStreamCaptureInvalidated, 901)       \
  X(cudaErrorStreamCaptureMerge, 902)             \
  X(cudaErrorStreamCaptureUnmatched, 903)         \
  X(cudaErrorStreamCaptureUnjoined, 904)          \
  X(cudaErrorStreamCaptureIsolation, 905)         \
  X(cudaErrorStreamCaptureImplicit, 906)          \
  X(cudaErrorCapturedEvent, 907)                  \
  X(cudaErrorStreamCaptureWrongThread, 908)       \
  X(cudaErrorTimeout, 909)                        \
  X(cudaErrorGraphExecUpdateFailure, 910)         \
  X(cudaErrorExternalDevice, 911)                 \
  X(cudaErrorInvalidClusterSize, 912)             \
  X(cudaErrorFunctionNotLoaded, 913)              \
  X(cudaErrorInvalidResourceType, 914)            \
  X(cudaErrorInvalidResourceConfiguration, 915)   \
  X(cudaErrorUnknown, 999)                        \
  X(cudaErrorApiFailureBase, 10000)

// Turns X(cudaErrorNoDevice, 100) into "cudaErrorNoDevice = 100,". The comma left after the last
// entry is legal in an enumerator list. The values have gaps (9 is followed by 12), so each is
// written out and none is left to count up from its neighbour.
#define NUVEX_CUDA_ERROR_MEMBER(name, value) name = value,
// The enum is unscoped on purpose of use: RuntimeApiStatus names cudaSuccess without a qualifier.
// Its members therefore share the namespace with every other enumerator here, and a repeated name
// does not compile. The fixed int type lets a status outside the list, say 5000, keep its exact
// value on the way into a RuntimeApiError.
enum cudaError : int { NUVEX_CUDA_ERROR_CODES(NUVEX_CUDA_ERROR_MEMBER) };
#undef NUVEX_CUDA_ERROR_MEMBER
using cudaError_t = cudaError;

// ---- Handles and scalars --------------------------------------------------
using cudaStream_t = ::CUstream_st*;
using cudaEvent_t = ::CUevent_st*;
using cudaGraph_t = ::CUgraph_st*;
using cudaGraphNode_t = ::CUgraphNode_st*;
using cudaGraphExec_t = ::CUgraphExec_st*;
using cudaUserObject_t = ::CUuserObject_st*;
using cudaMemPool_t = ::CUmemPoolHandle_st*;
using cudaFunction_t = ::CUfunc_st*;
using cudaKernel_t = ::CUkern_st*;

// Unlike the driver's tags above, these belong to the runtime API alone and live in this
// namespace. Each is a separate type, so a mipmapped array handed over where a plain array is
// expected fails to compile, which a void* handle would let through. The _const_t aliases make the
// pointed-to array const, not the handle.
struct cudaArray;
struct cudaMipmappedArray;
struct cudaGraphicsResource;
struct cudaExternalMemory_st;
struct cudaExternalSemaphore_st;
// Its pointer form, cudaAsyncCallbackHandle_t, identifies one registration and is also the third
// argument that a cudaAsyncCallback receives.
struct cudaAsyncCallbackEntry;
using cudaArray_t = cudaArray*;
using cudaArray_const_t = const cudaArray*;
using cudaMipmappedArray_t = cudaMipmappedArray*;
using cudaMipmappedArray_const_t = const cudaMipmappedArray*;
using cudaGraphicsResource_t = cudaGraphicsResource*;
using cudaExternalMemory_t = cudaExternalMemory_st*;
using cudaExternalSemaphore_t = cudaExternalSemaphore_st*;
using cudaAsyncCallbackHandle_t = cudaAsyncCallbackEntry*;

using cudaTextureObject_t = unsigned long long;
using cudaSurfaceObject_t = unsigned long long;
using cudaGraphConditionalHandle = unsigned long long;

// ---- Enumerations -----------------------------------------------------------
enum cudaMemcpyKind : int {
  // Source comes first in the name and destination second, so 1 copies from host to device. The
  // number goes to the runtime as it is, and swapping two values would reverse copies without any
  // compile error.
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  // Leaves the direction to the runtime, which infers it from the two addresses. That works only
  // where host and device share a unified address space.
  cudaMemcpyDefault = 4,
};

// These are the selectors for the fields of DeviceProperties other than its ordinal, which the
// caller supplies. The numbers are the runtime's own and not positions in this list, so a member
// added without an explicit value would ask for the wrong attribute.
enum cudaDeviceAttr : int {
  cudaDevAttrMaxThreadsPerBlock = 1,
  cudaDevAttrWarpSize = 10,
  cudaDevAttrMultiProcessorCount = 16,
  // Major and minor are separate queries: a device of compute capability 8.6 answers 8 to this one
  // and 6 to the next.
  cudaDevAttrComputeCapabilityMajor = 75,
  cudaDevAttrComputeCapabilityMinor = 76,
};

enum cudaMemoryType : int {
  // Memory the runtime does not know, such as a plain malloc block. It is still host memory, so a
  // test for "on the host" has to accept this value as well as cudaMemoryTypeHost.
  cudaMemoryTypeUnregistered = 0,
  cudaMemoryTypeHost = 1,
  cudaMemoryTypeDevice = 2,
  // Managed memory is reachable from host and device alike, so comparing with cudaMemoryTypeDevice
  // alone misses it.
  cudaMemoryTypeManaged = 3,
};

// The enums from here on name no members but are still distinct types, so a cudaLimit cannot stand
// in for a cudaFuncCache in an entry's signature. A caller writes static_cast<cudaLimit>(n) with
// the API's number. The ": int" is what makes that defined for every int; without a fixed type, a
// cast of a value outside the enum's range is undefined behaviour.
enum cudaChannelFormatKind : int {};
enum cudaLimit : int {};
enum cudaFuncCache : int {};
enum cudaSharedMemConfig : int {};
enum cudaFuncAttribute : int {};
enum cudaStreamCaptureMode : int {};
enum cudaStreamCaptureStatus : int {};
enum cudaMemRangeAttribute : int {};
enum cudaMemPoolAttr : int {};
enum cudaMemAccessFlags : int {};
enum cudaMemAllocationHandleType : int {};
enum cudaGraphMemAttributeType : int {};
enum cudaDeviceP2PAttr : int {};
enum cudaGraphNodeType : int {};
enum cudaDriverEntryPointQueryResult : int {};
enum cudaFlushGPUDirectRDMAWritesTarget : int {};
enum cudaFlushGPUDirectRDMAWritesScope : int {};
// Stream attributes and kernel node attributes are both aliases of this one enum, so the compiler
// cannot tell them apart and a function cannot be overloaded on the two.
enum cudaLaunchAttributeID : int {};
using cudaStreamAttrID = cudaLaunchAttributeID;
using cudaKernelNodeAttrID = cudaLaunchAttributeID;

// ---- Structs passed by value --------------------------------------------------
struct dim3 {
  // A plain aggregate with no default values, unlike the dim3 of NVIDIA's C++ headers, whose
  // omitted members become 1. Here dim3{8} gives (8, 0, 0), so a one-dimensional size is written
  // dim3{8, 1, 1}.
  unsigned int x, y, z;
};

struct cudaExtent {
  // Travels by value, so the order and width of the fields are part of the calling convention.
  // Reordering them would still compile and would hand the runtime a height as its width.
  std::size_t width, height, depth;
};

struct cudaPitchedPtr {
  void* ptr;
  // pitch is the distance in bytes from one row to the next, padding included, so row r starts at
  // ptr + r * pitch: with a pitch of 512, row 3 begins 1536 bytes in. Stepping by xsize instead
  // would land in the padding of earlier rows.
  std::size_t pitch, xsize, ysize;
};

struct cudaChannelFormatDesc {
  // Bits per component, with 0 for one that is absent: four 8-bit channels are 8, 8, 8, 8 and a
  // single 32-bit channel is 32, 0, 0, 0.
  int x, y, z, w;
  cudaChannelFormatKind f;
};

struct cudaIpcEventHandle_t {
  // Opaque bytes meant to be carried whole to another process. They are not text and may contain
  // zeros, so copy all 64 and never use string functions on them.
  char reserved[64];
};

// Same shape as the event handle but a type of its own, so the two cannot be swapped in a call.
struct cudaIpcMemHandle_t {
  char reserved[64];
};

// ---- Structs passed by pointer only -------------------------------------------
// Several are laid out differently by CUDA 12 and CUDA 13 (README: struct
// layouts by release): they stay incomplete so that nothing of ours fills
// one at a size the runtime found may not share.
struct cudaDeviceProp;
struct cudaArrayMemoryRequirements;
struct cudaArraySparseProperties;
struct cudaResourceDesc;
struct cudaResourceViewDesc;
struct cudaTextureDesc;
struct cudaFuncAttributes;
// pointer_get_attributes supplies its own storage in CUDA 12's layout and checks the runtime's
// major version first. Completing the struct here would let other code pass 24 bytes to a runtime
// that writes 88.
struct cudaPointerAttributes;
struct cudaMemcpy3DParms;
struct cudaMemcpy3DPeerParms;
struct cudaMemPoolProps;
struct cudaMemPoolPtrExportData;
struct cudaMemAccessDesc;
struct cudaMemLocation;
struct cudaExternalMemoryHandleDesc;
struct cudaExternalMemoryBufferDesc;
struct cudaExternalMemoryMipmappedArrayDesc;
struct cudaExternalSemaphoreHandleDesc;
struct cudaKernelNodeParams;
struct cudaHostNodeParams;
struct cudaMemsetParams;
struct cudaMemAllocNodeParams;
struct cudaExternalSemaphoreSignalNodeParams;
struct cudaExternalSemaphoreWaitNodeParams;
struct cudaGraphNodeParams;
struct cudaGraphEdgeData;
struct cudaGraphExecUpdateResultInfo;
struct cudaGraphInstantiateParams;
struct cudaLaunchConfig_t;
// The runtime passes a pointer to this into a cudaAsyncCallback. With the type incomplete, a
// callback can forward the pointer but cannot read a field through it.
struct cudaAsyncNotificationInfo;
struct cudaUUID_t;
// The class key has to stay union, since a definition or redeclaration as struct would not match.
// The value carries no tag of its own: the cudaLaunchAttributeID given with it decides which
// member is meant, so the two must agree.
union cudaLaunchAttributeValue;
using cudaStreamAttrValue = cudaLaunchAttributeValue;
using cudaKernelNodeAttrValue = cudaLaunchAttributeValue;
using cudaAsyncNotificationInfo_t = cudaAsyncNotificationInfo;

// ---- Callbacks ------------------------------------------------------------------
using cudaHostFn_t = void (*)(void* userData);
using cudaStreamCallback_t = void (*)(cudaStream_t stream, cudaError_t status, void* userData);
using cudaAsyncCallback = void (*)(cudaAsyncNotificationInfo_t* info, void* userData,
                                   cudaAsyncCallbackHandle_t callback);

}  // namespace nuvex::runtime
