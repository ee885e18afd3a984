/* Control interface of the substitute CUDA driver (libcuda.so.1 built from
 * testing/substitute_driver). Tests use it to make driver calls fail, to read
 * which calls were made, to count what is still alive, to shape the emulated
 * devices and to reset the driver between tests. Reach it by linking the
 * substitute driver or by dlsym on it. Every function is thread-safe. */
#ifndef SUBSTITUTE_DRIVER_CONTROL_H
#define SUBSTITUTE_DRIVER_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SUBDRV_MAX_DEVICES 8
#define SUBDRV_DEFAULT_TOTAL_MEMORY (8ull << 30)

/* ---- Failure injection ------------------------------------------------- */

/* From the nth call of `entry_point` counted from now (1 = the next call),
 * `times` consecutive calls (0 = every call from then on) return `code`
 * without doing their work and without writing their out-values.
 * Returns 0, or -1 if `entry_point` is not a driver entry point or nth is 0. */
int subdrv_fail_call(const char* entry_point, uint32_t nth, uint32_t times, int code);
void subdrv_clear_failures(void);

/* While on, cuGetErrorString succeeds for codes it knows but stores a null
 * string. (To make it fail instead, use subdrv_fail_call.) */
void subdrv_set_error_string_null(int on);

/* ---- Call log ---------------------------------------------------------- */

#define SUBDRV_MAX_LOGGED_ARGS 12

/* One driver call. `args` are the call's inputs that matter, in the entry
 * point's parameter order, each widened to 64 bits (handles and pointers as
 * addresses, sizes, flags, values); out-parameters are left out, and
 * `out_value` holds the main value the call handed back (a new handle, a
 * device address, a count), 0 if none. Pointers stay valid until the log is
 * cleared or the driver reset. */
typedef struct SubdrvCall {
  const char* entry_point;
  int32_t result; /* the code returned; -1 while the call is still running */
  uint32_t arg_count;
  uint64_t args[SUBDRV_MAX_LOGGED_ARGS];
  uint64_t out_value;
  /* cuLaunchKernel with a live function handle, whatever it answered, also
   * when a failure was injected (kernel_name is null for every other call;
   * param_count is 0 when kernelParams was null): */
  const char* kernel_name;
  uint32_t grid[3];
  uint32_t block[3];
  uint32_t shared_mem_bytes;
  uint32_t param_count;
  const uint32_t* param_sizes;  /* bytes of each parameter */
  const uint8_t* param_bytes;   /* the parameter values, concatenated */
  /* Set when device work that this call queued (a kernel, a copy, a fill)
   * faulted, making its context answer the fault's sticky error
   * (CUDA_ERROR_ILLEGAL_ADDRESS, CUDA_ERROR_ASSERT, CUDA_ERROR_LAUNCH_FAILED):
   * what happened, naming the buffer touched or the assertion. Null
   * otherwise. */
  const char* fault;
} SubdrvCall;

size_t subdrv_call_log_size(void);
/* Copies entry `index` (0 = oldest) into *out; returns 0, or -1 past the end. */
int subdrv_call_log_entry(size_t index, SubdrvCall* out);
/* Number of logged calls of `entry_point`. */
size_t subdrv_call_log_count(const char* entry_point);
void subdrv_call_log_clear(void);
/* Logging is on by default; at 1<<20 entries further calls are not logged. */
void subdrv_call_log_enable(int on);

/* ---- Live objects ------------------------------------------------------ */

typedef struct SubdrvLiveCounts {
  uint64_t primary_context_retains; /* sum over devices */
  uint64_t streams;                 /* created and not destroyed */
  uint64_t events;
  uint64_t device_allocations;      /* cuMemAlloc*, not yet freed (a queued
                                       cuMemFreeAsync counts until it runs) */
  uint64_t device_bytes;            /* their requested sizes */
  uint64_t modules;
  uint64_t graphs;
  uint64_t graph_execs;
  uint64_t external_memories;
  uint64_t mapped_buffers;          /* cuExternalMemoryGetMappedBuffer */
  uint64_t host_allocations;        /* page-locked host memory */
  uint64_t queued_operations;       /* stream work not yet completed */
} SubdrvLiveCounts;

void subdrv_live_counts(SubdrvLiveCounts* out);
/* 1 when every count above except queued_operations is 0, and nothing was
 * reclaimed since the last reset. */
int subdrv_nothing_live(void);
/* What destroying a context (the release of a primary context's last retain,
 * cuDevicePrimaryCtxReset_v2) took with it since the last reset: objects that
 * were still live then, that is leaks (primary_context_retains and
 * queued_operations stay 0). subdrv_clear_reclaimed forgets them, for tests
 * that destroy a context on purpose. */
void subdrv_reclaimed_counts(SubdrvLiveCounts* out);
void subdrv_clear_reclaimed(void);

/* The most streams that any one ordering record names: that of a live or
 * draining stream, of a context's null stream or of an event's latest record
 * (what work queued there is ordered after, stream by stream). Records name
 * the streams that still matter (not destroyed, work pending, freed memory
 * in a pool), not every stream ever destroyed: tests check that it stays
 * bounded. */
size_t subdrv_largest_ordering_record(void);

/* ---- Configuration ----------------------------------------------------- */

/* 0..SUBDRV_MAX_DEVICES (default 1); -1 while a primary context is retained. */
int subdrv_set_device_count(int count);
/* Total device memory (default SUBDRV_DEFAULT_TOTAL_MEMORY); device -1: all. */
int subdrv_set_total_memory(int device, uint64_t bytes);
/* Any cuDeviceGetAttribute attribute, e.g. 115 (memory pools supported) or
 * 75/76 (compute capability); device -1: all. Returns -1 for a bad device or
 * attribute. */
int subdrv_set_device_attribute(int device, int attribute, int value);
/* What cuDriverGetVersion reports (default 12060). */
void subdrv_set_driver_version(int version);

/* ---- Reset ------------------------------------------------------------- */

/* Back to the state of a freshly loaded driver: not initialised, default
 * configuration, no failures armed, empty log. Waits for queued work first.
 * Without `force` it refuses (returns -1, changes nothing) while anything is
 * live; with `force` it destroys what is live. Returns 0 on reset. */
int subdrv_reset(int force);

#ifdef __cplusplus
}
#endif

#endif
