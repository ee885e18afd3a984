/*
 * Instantiates the bound-library machinery twice: for the fake library with plain access
 * functions, and for the absent one with access functions that first count the call.
 */
#include "bound_library_definition.hpp"
#include "fake_library.hpp"

namespace nuvex::fake_library::sys {
NUVEX_BOUND_LIBRARY_DEFINE(NUVEX_FAKE_LIBRARY_ENTRY_POINTS, "Fake library", "nuvexfake")
}  // namespace nuvex::fake_library::sys

namespace nuvex::absent_library::sys {

int prelude_calls = 0;

template <std::size_t Index, class... Args>
void count_call(const Args&...) {
  ++prelude_calls;
}

NUVEX_BOUND_LIBRARY_DEFINE_WITH_PRELUDE(NUVEX_ABSENT_LIBRARY_ENTRY_POINTS, "Absent library", count_call, "nuvexabsent")

}  // namespace nuvex::absent_library::sys
