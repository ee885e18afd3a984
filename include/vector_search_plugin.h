/* The host contract of libvector_search_plugin.so, for hosts written in C or
 * C++. A host dlopens the library, may set the fuel budget, calls entry_point
 * (or help), releases the returned error through its own table of operations
 * and reads the exported counters. The library exports nothing else. */
#ifndef VECTOR_SEARCH_PLUGIN_H
#define VECTOR_SEARCH_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* help never unwinds: a panic inside it ends the process. */
#ifdef __cplusplus
#define PLUGIN_NOTHROW noexcept
#else
#define PLUGIN_NOTHROW
#endif

#ifndef PLUGIN_EXPORT
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* ---- Hyperparameters ---------------------------------------------------- */

/* Capacity that marks "no hyperparameters"; data and length are then ignored. */
#define PLUGIN_HYPERPARAMETERS_ABSENT (UINT64_C(1) << 63)

/* JSON object text (UTF-8, `length` bytes) in a heap buffer of `capacity`
 * bytes. The library takes the buffer over and frees it on the process heap
 * (free()), so the host allocates it with malloc. Capacity 0: no buffer. */
typedef struct PluginHyperparameters {
  uint64_t capacity;
  uint8_t* data;
  uint64_t length;
} PluginHyperparameters;

/* ---- The returned error ------------------------------------------------- */

typedef struct PluginError PluginError;

typedef struct PluginErrorOps {
  /* The message: UTF-8, `*length` bytes, also NUL-terminated. Valid until release. */
  const char* (*message)(const PluginError* error, size_t* length);
  /* Frees the error; the pointer is dead afterwards. */
  void (*release)(PluginError* error);
} PluginErrorOps;

/* Owned by the host once entry_point returns it. */
struct PluginError {
  const PluginErrorOps* ops;
};

static inline const char* plugin_error_message(const PluginError* error, size_t* length) {
  return error->ops->message(error, length);
}
static inline void plugin_error_release(PluginError* error) { error->ops->release(error); }

/* ---- Shared blocks the host creates ------------------------------------- */

/* Every shared object sits after two counters. The host creates blocks with
 * malloc: share_count = shares it hands out or keeps, weak_count = 1. The
 * release that brings share_count to 0 runs the object's release steps and
 * frees the block with the C++ runtime's operator delete (free() unless the
 * host replaced it). Counters are updated atomically; the host must not
 * release a share it handed to entry_point. */
#define PLUGIN_SHARED_BLOCK_HEADER \
  uint64_t share_count;            \
  uint64_t weak_count

/* A u64 guarded by a reader-writer lock: two words of lock state and a flag
 * set when a holder failed while holding it. A free lock is all zero. */
typedef struct PluginLockedU64 {
  uint32_t state;
  uint32_t waiters;
  uint8_t poisoned;
  uint64_t value;
} PluginLockedU64;

typedef struct PluginCudaContext {
  void* context_handle;              /* CUcontext, the device's primary context */
  uint64_t device_ordinal;
  uint64_t stream_count;             /* atomic: live streams with their own handle */
  uint64_t memory_limit;             /* atomic: device-memory limit in bytes */
  PluginLockedU64 device_memory_used;
  PluginLockedU64 host_memory_used;
  int32_t device;                    /* CUdevice */
  uint32_t pending_error;            /* atomic: parked driver result code, 0 = none */
  uint8_t event_tracking;            /* atomic bool, initially 1 */
  uint8_t memory_tracking;           /* atomic bool, initially 0 */
  uint8_t async_alloc_supported;     /* bool */
} PluginCudaContext;

typedef struct PluginCudaContextBlock {
  PLUGIN_SHARED_BLOCK_HEADER;
  PluginCudaContext value;
} PluginCudaContextBlock;

typedef struct PluginCudaStream {
  PluginCudaContextBlock* context;   /* one share of the context */
  void* stream_handle;               /* CUstream; null = the context's default stream */
  uint8_t fuel_check;                /* launches on it are followed by the fuel check */
} PluginCudaStream;

typedef struct PluginCudaStreamBlock {
  PLUGIN_SHARED_BLOCK_HEADER;
  PluginCudaStream value;
} PluginCudaStreamBlock;

typedef struct PluginCudaModule {
  PluginCudaContextBlock* context;   /* one share of the context */
  void* module_handle;               /* CUmodule */
} PluginCudaModule;

typedef struct PluginCudaModuleBlock {
  PLUGIN_SHARED_BLOCK_HEADER;
  PluginCudaModule value;
} PluginCudaModuleBlock;

/* ---- Exported functions ------------------------------------------------- */

/* The challenge instance, defined by the challenge module; only borrowed. */
typedef struct VectorSearchChallenge VectorSearchChallenge;

/* Runs the algorithm. Seven machine words: the borrowed challenge, the host's
 * callable (data pointer, table of operations; passed on, never called), the
 * hyperparameter record (its buffer is taken over), one share each of the
 * module and the stream (both taken over and released before returning) and
 * a borrowed host record (passed on, never read). Returns null on success,
 * else an error that the host owns and releases with plugin_error_release.
 * An overdrawn fuel budget ends the process with status 87. */
PLUGIN_EXPORT PluginError* entry_point(const VectorSearchChallenge* challenge, void* callback_data,
                         const void* callback_ops, PluginHyperparameters* hyperparameters,
                         PluginCudaModuleBlock* module, PluginCudaStreamBlock* stream,
                         const void* host_record);

/* Writes the algorithm's help text to standard output. */
PLUGIN_EXPORT void help(void) PLUGIN_NOTHROW;

typedef PluginError* (*PluginEntryPointFn)(const VectorSearchChallenge*, void*, const void*,
                                           PluginHyperparameters*, PluginCudaModuleBlock*,
                                           PluginCudaStreamBlock*, const void*);
typedef void (*PluginHelpFn)(void) PLUGIN_NOTHROW;

/* ---- Exported globals --------------------------------------------------- */
/* Process-wide; every charge of the calling thread is committed to them when
 * entry_point or help returns. None is ever reset by the library. */

/* Fuel budget, 10000 at load; the host may set it before a call. A commit
 * that takes it below 0 prints "\nRuntime signature: <n>\n" and exits 87. */
PLUGIN_EXPORT extern int64_t __fuel_remaining;
/* Fingerprint of the blocks that ran (XOR of their keys into a build constant). */
PLUGIN_EXPORT extern uint64_t __runtime_signature;
/* Heap bytes of the metered code: held now (may go below 0: the library frees
 * the host's hyperparameter buffer), ever allocated, and the peak of the held
 * count seen just before an allocation. */
PLUGIN_EXPORT extern int64_t __curr_memory_usage;
PLUGIN_EXPORT extern int64_t __total_memory_usage;
PLUGIN_EXPORT extern int64_t __max_memory_usage;
/* The GPU layer's own counters: fuel it charged, its signature, host and
 * device bytes it counted. */
PLUGIN_EXPORT extern uint64_t __nuvex_fuel_used;
PLUGIN_EXPORT extern uint64_t __nuvex_runtime_signature;
PLUGIN_EXPORT extern uint64_t __nuvex_host_memory_used;
PLUGIN_EXPORT extern uint64_t __nuvex_device_memory_used;

#ifdef __cplusplus
}
#endif

#endif /* VECTOR_SEARCH_PLUGIN_H */
