// The profiling build's block counts (the pass's -metering-profile): written
// to the file named by METERING_PROFILE_FILE (a regular file, else nothing
// is written) when the process ends by exit or quick_exit or the library is
// unloaded, once per copy of the library, appended so several copies share
// one file. A forked child counts from zero.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the counts now, for paths that end the process without exit
// handlers (_exit); later calls, and the one at exit, write nothing.
__attribute__((visibility("hidden"))) void metering_profile_flush(void);

// What the woven code counts in: the calling thread's copy of all the
// library's counters (each at its offset in the section
// __metering_profile_counts), null until the thread first runs counted code,
// which then asks the function below for one. Each thread writes only its own
// copy, so a plain increment is exact; a thread's end adds its copy to the
// section's counters. Initial-exec, as the pending values: 8 more bytes of
// glibc's static TLS reserve per copy of the library.
__attribute__((visibility("hidden"), tls_model("initial-exec")))
extern __thread uint64_t* __metering_profile_thread_counts;
__attribute__((visibility("hidden"))) uint64_t* __metering_profile_thread_counts_slow(void);

#ifdef __cplusplus
}
#endif
