// Test-only readers of the pending values; built unmetered so that reading
// charges nothing.
#include "metering/counters.h"
#include "metering/test_access.h"

extern "C" int64_t metering_test_pending_fuel(void) { return __thread_local_fuel_used; }
extern "C" uint64_t metering_test_pending_signature(void) { return __thread_local_runtime_signature; }
