// The profiling build's block counts (the pass's -metering-profile): written
// to the file named by METERING_PROFILE_FILE when the process ends, once per
// copy of the library, appended so several copies share one file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Writes the counts now, for paths that end the process without exit
// handlers (_exit); later calls, and the one at exit, write nothing.
__attribute__((visibility("hidden"))) void metering_profile_flush(void);

#ifdef __cplusplus
}
#endif
