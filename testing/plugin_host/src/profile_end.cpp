// This program's own end at the device-memory limit (its generation and
// scoring on its own GPU layer) lets a loaded profiling plug-in write its
// counts: that copy's writer is hidden in it, reached only through the
// quick_exit handler it registers. The layer calls this just before its end.
#include <cstdlib>

#include "driver/safe/process_end.hpp"
#include "metering/profile.h"

extern "C" void metering_profile_flush(void) { std::quick_exit(nuvex::detail::memory_limit_exit_status); }
