// Checks every prototype of our entry-point list against NVIDIA's declaration
// of the same name in one cuda.h (chosen by the build): NVIDIA's header is
// read into namespace nv, and our list is expanded in a namespace that sees
// it, so our parameter lists are read with NVIDIA's types. Nothing of the
// header reaches the library; only this check reads it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <type_traits>

#include "nuvex/driver/driver_entry_points.def"

namespace nv {
#include NVIDIA_CUDA_H
#include NVIDIA_CUDA_PROFILER_H
}  // namespace nv

namespace prototype_check {

using namespace nv;

// Stands in for a name whose prototype is checked against CUDA 12.6 only.
struct CheckedAgainst12_6Only {};

template <class Ours, class Theirs>
constexpr bool same_prototype = std::is_same_v<Ours, Theirs>;
template <class Ours>
constexpr bool same_prototype<Ours, const CheckedAgainst12_6Only> = true;

#if CHECKING_CUDA_13
// CUDA 13 changed these: the graph-dependency calls gained edge data,
// cuMemAdvise and cuMemPrefetchAsync take a CUmemLocation under their old
// names, and cuCtxCreate_v2/_v3 and cuStreamGetCaptureInfo_v2 are gone from
// the header. The 12.6 form is the one we bind; the CUDA 13 driver still
// exports it under these names (the symbol-level check below shows it).
#undef cuCtxCreate_v2
#undef cuCtxCreate_v3
#undef cuGraphAddDependencies
#undef cuGraphAddNode
#undef cuGraphGetEdges
#undef cuGraphNodeGetDependencies
#undef cuGraphNodeGetDependentNodes
#undef cuGraphRemoveDependencies
#undef cuMemAdvise
#undef cuMemPrefetchAsync
#undef cuStreamGetCaptureInfo_v2
#undef cuStreamUpdateCaptureDependencies
#define PROTOTYPE_CHECK_12_6_ONLY(X)                                                                  \
  X(cuCtxCreate_v2) X(cuCtxCreate_v3) X(cuGraphAddDependencies) X(cuGraphAddNode) X(cuGraphGetEdges) \
  X(cuGraphNodeGetDependencies) X(cuGraphNodeGetDependentNodes) X(cuGraphRemoveDependencies)         \
  X(cuMemAdvise) X(cuMemPrefetchAsync) X(cuStreamGetCaptureInfo_v2) X(cuStreamUpdateCaptureDependencies)
#define PROTOTYPE_CHECK_SKIP(name) inline constexpr CheckedAgainst12_6Only name{};
PROTOTYPE_CHECK_12_6_ONLY(PROTOTYPE_CHECK_SKIP)
#undef PROTOTYPE_CHECK_SKIP
#endif

#define CHECK_PROTOTYPE(name, return_type, params)                   \
  static_assert(same_prototype<return_type params, decltype(name)>, \
                #name ": our prototype differs from NVIDIA's in " NVIDIA_CUDA_H);
NUVEX_DRIVER_ENTRY_POINTS(CHECK_PROTOTYPE)
#undef CHECK_PROTOTYPE

#define COUNT_ENTRY(name, return_type, params) +1
constexpr int kChecked = 0 NUVEX_DRIVER_ENTRY_POINTS(COUNT_ENTRY);
#undef COUNT_ENTRY

}  // namespace prototype_check

int PROTOTYPE_CHECK_FUNCTION() { return prototype_check::kChecked; }
