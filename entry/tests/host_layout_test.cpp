// The C header's shared blocks are the GPU layer's, field by field: a host
// that fills the C structs hands the plug-in valid objects. Compile-time only.
#include <cstddef>
#include <type_traits>

#include "nuvex/driver/safe/core.hpp"
#include "vector_search_plugin.h"

namespace {

// The message joins the C type and the field, so a mismatch reads for instance as
// PluginCudaStream.fuel_check. Only starting offsets are compared, not the fields' types or
// widths.
#define SAME_FIELD(c_type, cpp_type, field) \
  static_assert(offsetof(c_type, field) == offsetof(cpp_type, field), #c_type "." #field)

using nuvex::CudaContext;
using nuvex::CudaModule;
using nuvex::CudaStream;
using nuvex::RwLockedU64;
using nuvex::SharedBlock;

SAME_FIELD(PluginLockedU64, RwLockedU64, state);
SAME_FIELD(PluginLockedU64, RwLockedU64, waiters);
SAME_FIELD(PluginLockedU64, RwLockedU64, poisoned);
SAME_FIELD(PluginLockedU64, RwLockedU64, value);
// Offsets miss a field appended on one side; the total size catches it unless it fits in tail
// padding.
static_assert(sizeof(PluginLockedU64) == sizeof(RwLockedU64));

SAME_FIELD(PluginCudaContext, CudaContext, context_handle);
SAME_FIELD(PluginCudaContext, CudaContext, device_ordinal);
SAME_FIELD(PluginCudaContext, CudaContext, stream_count);
SAME_FIELD(PluginCudaContext, CudaContext, memory_limit);
SAME_FIELD(PluginCudaContext, CudaContext, device_memory_used);
SAME_FIELD(PluginCudaContext, CudaContext, host_memory_used);
SAME_FIELD(PluginCudaContext, CudaContext, device);
SAME_FIELD(PluginCudaContext, CudaContext, pending_error);
SAME_FIELD(PluginCudaContext, CudaContext, event_tracking);
SAME_FIELD(PluginCudaContext, CudaContext, memory_tracking);
SAME_FIELD(PluginCudaContext, CudaContext, async_alloc_supported);
static_assert(sizeof(PluginCudaContext) == sizeof(CudaContext));
// Alignment decides the padding before a value inside an enclosing struct, so the blocks checked
// below depend on it as well as on the size.
static_assert(alignof(PluginCudaContext) == alignof(CudaContext));

SAME_FIELD(PluginCudaStream, CudaStream, context);
SAME_FIELD(PluginCudaStream, CudaStream, stream_handle);
SAME_FIELD(PluginCudaStream, CudaStream, fuel_check);
static_assert(sizeof(PluginCudaStream) == sizeof(CudaStream));

SAME_FIELD(PluginCudaModule, CudaModule, context);
SAME_FIELD(PluginCudaModule, CudaModule, module_handle);
static_assert(sizeof(PluginCudaModule) == sizeof(CudaModule));

// With the value at the same offset in both blocks, the field checks above also hold when counted
// from the start of the block. One bool covers all four comparisons, so a failure doesn't tell
// which one differed.
template <class CBlock, class T>
constexpr bool same_block() {
  return offsetof(CBlock, share_count) == offsetof(SharedBlock<T>, share_count) &&
         offsetof(CBlock, weak_count) == offsetof(SharedBlock<T>, weak_count) &&
         offsetof(CBlock, value) == offsetof(SharedBlock<T>, value) &&
         sizeof(CBlock) == sizeof(SharedBlock<T>);
}
static_assert(same_block<PluginCudaContextBlock, CudaContext>());
static_assert(same_block<PluginCudaStreamBlock, CudaStream>());
static_assert(same_block<PluginCudaModuleBlock, CudaModule>());

// Field types the host writes directly.
static_assert(sizeof(std::declval<PluginCudaContext>().device) == sizeof(CUdevice));
// A narrower field followed by padding would leave every later offset unchanged, so the width
// needs its own check.
static_assert(sizeof(std::declval<PluginCudaContext>().pending_error) == sizeof(uint32_t));
// The total is 3 * 8 = 24 bytes; one more 8-byte field would make it 32 and fail here.
static_assert(sizeof(PluginHyperparameters) == 3 * sizeof(uint64_t));

}  // namespace
