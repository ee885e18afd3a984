// Checks our own declarations of the driver's types (nuvex/driver/types.hpp)
// against NVIDIA's cuda.h: the value of every result code, and the layout of
// every struct whose fields we declare. Ours are read first, at global scope;
// NVIDIA's header goes into namespace nv.
#include <nuvex/driver/types.hpp>

#include <cstddef>
#include <cstdlib>

namespace nv {
#include NVIDIA_CUDA_H
// Our own code beside the driver's (the GPU layer's out-of-fuel failure):
// not NVIDIA's, so it compares with itself.
constexpr int QEV_ERROR_OUT_OF_FUEL = 1000;
}  // namespace nv

namespace layout_check {

#define LAYOUT_CHECK_CODE(name, value) \
  static_assert((value) == static_cast<int>(nv::name), #name ": our value differs from NVIDIA's");
NUVEX_CU_RESULT_CODES(LAYOUT_CHECK_CODE)
#undef LAYOUT_CHECK_CODE

#define LAYOUT_CHECK_VALUE(name) \
  static_assert(static_cast<long long>(::name) == static_cast<long long>(nv::name), #name ": our value differs from NVIDIA's");
LAYOUT_CHECK_VALUE(CU_JIT_MAX_REGISTERS)
LAYOUT_CHECK_VALUE(CU_JIT_WALL_TIME)
LAYOUT_CHECK_VALUE(CU_JIT_INFO_LOG_BUFFER)
LAYOUT_CHECK_VALUE(CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES)
LAYOUT_CHECK_VALUE(CU_JIT_ERROR_LOG_BUFFER)
LAYOUT_CHECK_VALUE(CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES)
LAYOUT_CHECK_VALUE(CU_JIT_OPTIMIZATION_LEVEL)
LAYOUT_CHECK_VALUE(CU_JIT_LOG_VERBOSE)
LAYOUT_CHECK_VALUE(CU_JIT_GLOBAL_SYMBOL_NAMES)
LAYOUT_CHECK_VALUE(CU_JIT_GLOBAL_SYMBOL_ADDRESSES)
LAYOUT_CHECK_VALUE(CU_JIT_GLOBAL_SYMBOL_COUNT)
LAYOUT_CHECK_VALUE(CU_JIT_OVERRIDE_DIRECTIVE_VALUES)
#undef LAYOUT_CHECK_VALUE
// The CU_LAUNCH_PARAM_* macros need no check here: NVIDIA's header defines
// them again, and a definition that differs from ours is a warning, an
// error in a tree built with WARNINGS_AS_ERRORS.

template <class Ours, class Theirs>
constexpr bool same_size = sizeof(Ours) == sizeof(Theirs) && alignof(Ours) == alignof(Theirs);

#define LAYOUT_CHECK_FIELD(type, field) \
  static_assert(offsetof(::type, field) == offsetof(nv::type, field), #type "." #field " is not where NVIDIA has it");

static_assert(same_size<::CUuuid, nv::CUuuid>);
static_assert(same_size<::CUipcEventHandle, nv::CUipcEventHandle>);
static_assert(same_size<::CUipcMemHandle, nv::CUipcMemHandle>);
static_assert(same_size<::CUdeviceptr, nv::CUdeviceptr>);
static_assert(same_size<::CUmemLocation, nv::CUmemLocation>);
LAYOUT_CHECK_FIELD(CUmemLocation, type)
LAYOUT_CHECK_FIELD(CUmemLocation, id)
static_assert(same_size<::CUlaunchConfig, nv::CUlaunchConfig>);
LAYOUT_CHECK_FIELD(CUlaunchConfig, gridDimX)
LAYOUT_CHECK_FIELD(CUlaunchConfig, blockDimX)
LAYOUT_CHECK_FIELD(CUlaunchConfig, sharedMemBytes)
LAYOUT_CHECK_FIELD(CUlaunchConfig, hStream)
LAYOUT_CHECK_FIELD(CUlaunchConfig, attrs)
LAYOUT_CHECK_FIELD(CUlaunchConfig, numAttrs)
static_assert(same_size<::CUDA_EXTERNAL_MEMORY_HANDLE_DESC, nv::CUDA_EXTERNAL_MEMORY_HANDLE_DESC>);
LAYOUT_CHECK_FIELD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, type)
LAYOUT_CHECK_FIELD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, handle)
LAYOUT_CHECK_FIELD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, size)
LAYOUT_CHECK_FIELD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, flags)
static_assert(same_size<::CUDA_EXTERNAL_MEMORY_BUFFER_DESC, nv::CUDA_EXTERNAL_MEMORY_BUFFER_DESC>);
LAYOUT_CHECK_FIELD(CUDA_EXTERNAL_MEMORY_BUFFER_DESC, offset)
LAYOUT_CHECK_FIELD(CUDA_EXTERNAL_MEMORY_BUFFER_DESC, size)
LAYOUT_CHECK_FIELD(CUDA_EXTERNAL_MEMORY_BUFFER_DESC, flags)
#undef LAYOUT_CHECK_FIELD

#define LAYOUT_CHECK_COUNT(name, value) +1
constexpr int kCodes = 0 NUVEX_CU_RESULT_CODES(LAYOUT_CHECK_COUNT);
#undef LAYOUT_CHECK_COUNT

}  // namespace layout_check

int LAYOUT_CHECK_FUNCTION() { return layout_check::kCodes; }
