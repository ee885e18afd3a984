// The runtime structs that our wrappers fill or read themselves, each laid
// out as one release lays it out, with that release's major version. A
// wrapper hands one only to a runtime of that major version
// (result.cpp: check_layout_release); the prototype check holds each against
// the header of its release.
#pragma once

#include "nuvex/runtime/types.hpp"

namespace nuvex::runtime::layouts {

// cudaPointerAttributes as CUDA 12 declares it.
struct PointerAttributes {
  cudaMemoryType type;
  int device;
  void* devicePointer;
  void* hostPointer;
};
inline constexpr int pointer_attributes_major = 12;

}  // namespace nuvex::runtime::layouts
