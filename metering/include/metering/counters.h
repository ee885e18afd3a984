// The metering counters library that woven code calls into and the host reads.
// Woven code charges the per-thread pending values and commits them with
// __commit_tls before each normal return; heap requests of metered code go
// through the C heap, counted at the call site by the build.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define METERING_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Process-wide, exported; the host sets the budget and reads the rest.
METERING_EXPORT extern int64_t __fuel_remaining;
METERING_EXPORT extern uint64_t __runtime_signature;
METERING_EXPORT extern int64_t __curr_memory_usage;
METERING_EXPORT extern int64_t __total_memory_usage;
METERING_EXPORT extern int64_t __max_memory_usage;

// The calling thread's pending values, charged by block steps. Hidden: each
// library carries its own and none is exported. Initial-exec: one
// thread-pointer-relative access, no call. Each copy of the library takes 16
// bytes of glibc's static TLS reserve (about a hundred copies by default; a
// host that loads more raises it with glibc.rtld.optional_static_tls).
__attribute__((visibility("hidden"), tls_model("initial-exec")))
extern __thread int64_t __thread_local_fuel_used;
__attribute__((visibility("hidden"), tls_model("initial-exec")))
extern __thread uint64_t __thread_local_runtime_signature;

// Commits the calling thread's pending fuel, then its pending signature.
METERING_EXPORT void __commit_tls(void);
// Charges a positive amount; an overdrawn budget prints the signature line
// and ends the process with status 87.
METERING_EXPORT void __check_fuel(int64_t amount);

// Explicit heap requests of metered code, served by the C heap (the host's).
METERING_EXPORT void* __heap_alloc(size_t size, size_t align);
METERING_EXPORT void* __heap_realloc(void* p, size_t old_size, size_t align, size_t new_size);
METERING_EXPORT void __heap_free(void* p, size_t size, size_t align);

#ifdef __cplusplus
}
#endif
