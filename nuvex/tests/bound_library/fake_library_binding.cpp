#include "bound_library_definition.hpp"
#include "fake_library.hpp"

namespace nuvex::fake_library::sys {
NUVEX_BOUND_LIBRARY_DEFINE(NUVEX_FAKE_LIBRARY_ENTRY_POINTS, "Fake library", "nuvexfake")
}  // namespace nuvex::fake_library::sys
