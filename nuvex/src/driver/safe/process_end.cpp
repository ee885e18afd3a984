// A unit of its own: the profiling plug-in links a build of it that first
// writes the block counts, plugin-host one that ends through quick_exit, and
// the linker then takes that object instead of this archive member (nothing
// else lives here, so the member is never pulled in beside it).
#include "driver/safe/process_end.hpp"

#include <unistd.h>

#include <cstdlib>

#ifdef METERING_PROFILE
#include "metering/profile.h"
#endif

namespace nuvex::detail {

void end_process_at_memory_limit() {
#ifdef METERING_PROFILE
  // The counts only; exit handlers stay skipped.
  metering_profile_flush();
#endif
#ifdef NUVEX_END_THROUGH_QUICK_EXIT
  // A host's own end: only the quick_exit handlers run, among them that of a
  // profiling plug-in it loaded, which writes its counts there.
  std::quick_exit(memory_limit_exit_status);
#else
  // At once and silently: no exit handlers, no flushing of others' output,
  // no static destructors racing other threads still using the driver.
  _exit(memory_limit_exit_status);
#endif
}

}  // namespace nuvex::detail
