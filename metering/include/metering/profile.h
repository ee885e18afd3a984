// The profiling build's block counts per calling context (the pass's
// -metering-profile): written to the file named by METERING_PROFILE_FILE (a
// regular file, else nothing is written) when the process ends by exit or quick_exit or the library is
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

// What the woven code counts in: the calling thread's current calling
// context (null outside counted code, and in a thread that has run none),
// whose counters are the running function's. An entry asks the function
// below for the callee's context when the caller's last entered one is not
// it; each thread writes only its own contexts, so a plain increment is
// exact; a thread's end adds its contexts to the library's. Initial-exec, as
// the pending values: 8 more bytes of glibc's static TLS reserve per copy of
// the library.
// Both a metering::CallingContext (metering/profile_format.h), the function
// a metering::ProfiledFunction.
__attribute__((visibility("hidden"), tls_model("initial-exec"))) extern __thread void* __metering_profile_current;
__attribute__((visibility("hidden"))) void* __metering_profile_enter(void* caller, const void* function);

#ifdef __cplusplus
}
#endif
