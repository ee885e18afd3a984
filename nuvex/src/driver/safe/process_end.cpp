#include "driver/safe/process_end.hpp"

#include <unistd.h>

#include "metering/profile.h"

// Defined only where the profile runtime is linked (a profiling tree's
// library, with counted code) or where a host stands in for it
// (plugin-host): elsewhere the reference stays empty and the end writes
// nothing.
#pragma weak metering_profile_flush

namespace nuvex::detail {

void end_process_at_memory_limit() {
  // The counts only; exit handlers stay skipped.
  if (metering_profile_flush != nullptr) metering_profile_flush();
  // At once and silently: no exit handlers, no flushing of others' output,
  // no static destructors racing other threads still using the driver.
  _exit(memory_limit_exit_status);
}

}  // namespace nuvex::detail
