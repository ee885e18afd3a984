// Test-only view of the calling thread's pending metering values. Link the
// unmetered `metering_test_access` library into a fixture that carries the
// runtime; reading through it charges nothing. Never part of the plug-in.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) int64_t metering_test_pending_fuel(void);
__attribute__((visibility("default"))) uint64_t metering_test_pending_signature(void);

#ifdef __cplusplus
}
#endif
