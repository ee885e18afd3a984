// NVRTC's types as the binding sees them, declared from the API's published
// shape so that nothing needs NVIDIA's headers.
#pragma once

namespace nuvex::nvrtc {

// X(name, value) over every member that CUDA 12.6 declares, ascending by
// value; the symbolic names of NvrtcError come from here.
#define NUVEX_NVRTC_RESULT_CODES(X)                          \
  X(NVRTC_SUCCESS, 0)                                        \
  X(NVRTC_ERROR_OUT_OF_MEMORY, 1)                            \
  X(NVRTC_ERROR_PROGRAM_CREATION_FAILURE, 2)                 \
  X(NVRTC_ERROR_INVALID_INPUT, 3)                            \
  X(NVRTC_ERROR_INVALID_PROGRAM, 4)                          \
  X(NVRTC_ERROR_INVALID_OPTION, 5)                           \
  X(NVRTC_ERROR_COMPILATION, 6)                              \
  X(NVRTC_ERROR_BUILTIN_OPERATION_FAILURE, 7)                \
  X(NVRTC_ERROR_NO_NAME_EXPRESSIONS_AFTER_COMPILATION, 8)    \
  X(NVRTC_ERROR_NO_LOWERED_NAMES_BEFORE_COMPILATION, 9)      \
  X(NVRTC_ERROR_NAME_EXPRESSION_NOT_VALID, 10)               \
  X(NVRTC_ERROR_INTERNAL_ERROR, 11)                          \
  X(NVRTC_ERROR_TIME_FILE_WRITE_FAILED, 12)

#define NUVEX_NVRTC_RESULT_MEMBER(name, value) name = value,
enum nvrtcResult : int { NUVEX_NVRTC_RESULT_CODES(NUVEX_NVRTC_RESULT_MEMBER) };
#undef NUVEX_NVRTC_RESULT_MEMBER

struct _nvrtcProgram;
using nvrtcProgram = _nvrtcProgram*;

}  // namespace nuvex::nvrtc
