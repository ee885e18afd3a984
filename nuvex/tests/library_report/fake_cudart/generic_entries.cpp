// Every runtime entry point, weak: notes its name and succeeds.
// custom_entries.cpp overrides the few whose out-values the tests read.
#include <type_traits>

#include "fake_cudart.hpp"
#include "nuvex/runtime/runtime_entry_points.def"
#include "nuvex/runtime/types.hpp"

using namespace nuvex::runtime;
using std::size_t;

namespace {

template <class R>
R answer(const char* entry) {
  fake_cudart::note_call(entry);
  if constexpr (std::is_same_v<R, const char*>) {
    return "fake runtime text";
  } else {
    return R{};  // cudaSuccess, or a zeroed struct
  }
}

}  // namespace

#define NUVEX_RUNTIME_ENTRY(name, ret, params) \
  extern "C" [[gnu::weak]] ret name params { return answer<ret>(#name); }
NUVEX_RUNTIME_API_ENTRY_POINTS(NUVEX_RUNTIME_ENTRY)
#undef NUVEX_RUNTIME_ENTRY
