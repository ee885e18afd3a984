// A three-entry library bound with the generic machinery, to test what the
// real libraries cannot show: an entry exported with a null address; and a
// library that no candidate name finds.
#pragma once

#include "nuvex/bound_library.hpp"

#define NUVEX_FAKE_LIBRARY_ENTRY_POINTS(X)  \
  X(nuvex_fake_add, int, (int a, int b))    \
  X(nuvex_fake_null, int, ())               \
  X(nuvex_fake_version, int, ())

namespace nuvex::fake_library::sys {
NUVEX_BOUND_LIBRARY_DECLARE(NUVEX_FAKE_LIBRARY_ENTRY_POINTS, 3)
}  // namespace nuvex::fake_library::sys

#define NUVEX_ABSENT_LIBRARY_ENTRY_POINTS(X) X(nuvex_absent_entry, int, ())

namespace nuvex::absent_library::sys {
NUVEX_BOUND_LIBRARY_DECLARE(NUVEX_ABSENT_LIBRARY_ENTRY_POINTS, 1)
// Its access functions' prelude counts the calls, as a charged library would charge.
extern int prelude_calls;
}  // namespace nuvex::absent_library::sys
