/* The host contract of libvector_search_plugin.so, for hosts written in C or
 * C++: C99 or later, C++11 or later.
 *
 * Use in order:
 *  1. dlopen the library, RTLD_LOCAL advised: it exports functions named
 *     `entry_point` and `help`, which RTLD_GLOBAL would put in the global
 *     scope, where libraries loaded later may bind to them instead of their
 *     own. Such a host defines PLUGIN_NO_PROTOTYPES before including this
 *     header (see below). The library binds its calls of its own functions
 *     to itself and runs none of its code at load time. A host may instead
 *     link the library (-lvector_search_plugin) and use the declarations
 *     below: the library then reads and writes the globals wherever the
 *     host's link put them (copy relocations included).
 *  2. Optionally set the fuel budget (__fuel_remaining).
 *  3. Call entry_point (or help). Calls may come from any thread, several at
 *     once: there is no lock at this boundary. Each call commits its thread's
 *     charges before it returns; the globals are process-wide atomics, so the
 *     budget is shared by all calls and a call's figures include whatever
 *     other threads committed meanwhile.
 *  4. Release the returned error through its own table of operations and read
 *     the exported counters.
 *
 * Besides a panic inside help, the library ends the process in two cases,
 * from inside a call and without unwinding: status 87 when the fuel budget is overdrawn (after
 * printing "\nRuntime signature: <n>\n" on standard output), status 82,
 * printing nothing, when a device allocation would take a context that tracks
 * device memory past its limit (memory_tracking set, memory_limit not 0).
 *
 * Heap: the library allocates and frees on the process's heap (malloc and
 * free, operator new and delete). When an allocation fails inside a call, the
 * new-handler the host installed (std::set_new_handler) decides what happens;
 * without one the call returns an error (see PluginError), never an
 * exception. The library exports nothing that this header does not name.
 *
 * What the library is (its version, this contract's version, its metering
 * seed) is in an ELF note of its file, PluginVersionNote below. */
#ifndef VECTOR_SEARCH_PLUGIN_H
#define VECTOR_SEARCH_PLUGIN_H

#if defined(__cplusplus)
#if __cplusplus < 201103L
#error "vector_search_plugin.h needs C++11 or later"
#endif
#elif !defined(__STDC_VERSION__) || __STDC_VERSION__ < 199901L
#error "vector_search_plugin.h needs C99 or later"
#endif

#include <stddef.h>
#include <stdint.h>

/* Raised whenever something in this header that a host relies on changes. */
#define PLUGIN_CONTRACT_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

/* help never unwinds: a panic inside it ends the process. C++17 made the
 * exception specification part of a function's type; before it a function
 * pointer type cannot carry one. */
#ifdef __cplusplus
#define PLUGIN_NOTHROW noexcept
#if __cplusplus >= 201703L
#define PLUGIN_NOTHROW_TYPE noexcept
#else
#define PLUGIN_NOTHROW_TYPE
#endif
#else
#define PLUGIN_NOTHROW
#define PLUGIN_NOTHROW_TYPE
#endif

#ifndef PLUGIN_EXPORT
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* ---- Hyperparameters ---------------------------------------------------- */

/* Capacity that marks "no hyperparameters"; data and length are then ignored. */
#define PLUGIN_HYPERPARAMETERS_ABSENT (UINT64_C(1) << 63)

/* JSON object text (UTF-8, `length` bytes, `length` <= `capacity`) in a heap
 * buffer of `capacity` bytes. The library takes the buffer over and frees it
 * on the process heap (free()) before entry_point returns, whatever the
 * outcome, so the host allocates it with malloc. Capacity 0: no buffer. */
typedef struct PluginHyperparameters {
  uint64_t capacity;
  uint8_t* data;
  uint64_t length;
} PluginHyperparameters;

/* ---- The returned error ------------------------------------------------- */

/* What entry_point returns on failure. An error the library could not
 * allocate (the heap exhausted, no new-handler installed) is a static object
 * that several calls may return: the host releases it like any other (its
 * release does nothing) and never writes to it. */
typedef struct PluginError PluginError;

typedef struct PluginErrorOps {
  /* The message: UTF-8, `*length` bytes, also NUL-terminated. Valid until
   * release. `length` may be null: only the terminated text is returned. */
  const char* (*message)(const PluginError* error, size_t* length);
  /* Frees the error; the pointer is dead afterwards. */
  void (*release)(PluginError* error);
} PluginErrorOps;

/* Owned by the host once entry_point returns it. The library allocates it
 * with operator new and its release frees it with operator delete, so a host
 * that replaces the two sees a matching pair. */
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
 * release that brings share_count to 0 runs the object's release steps (given
 * with each object below) and frees the block with the C++ runtime's operator
 * delete (free() unless the host replaced it). Driver failures of release
 * steps are parked in the context's pending_error; without a driver on the
 * library path the first step that needs one panics, and entry_point returns
 * its error with every share released all the same. Counters are updated
 * atomically; the host must not release a share it handed to entry_point.
 * The blocks thus go from the host's malloc to operator delete: a host that
 * replaces operator delete must let it free blocks that came from malloc
 * (forwarding them to free() does), and an AddressSanitizer build
 * of the host, which reports malloc paired with operator delete, runs with
 * ASAN_OPTIONS=alloc_dealloc_mismatch=0 (or keeps a share of each block
 * itself, so that its own release is the last). */
#define PLUGIN_SHARED_BLOCK_HEADER \
  uint64_t share_count;            \
  uint64_t weak_count

/* A u64 guarded by a reader-writer lock: two words of lock state and a flag
 * set when a holder failed while holding it. A free lock is all zero; the
 * host creates it so, with the value 0. */
typedef struct PluginLockedU64 {
  uint32_t state;
  uint32_t waiters;
  uint8_t poisoned;
  uint64_t value;
} PluginLockedU64;

/* One per device; the values a host creates it with are given per field.
 * Device memory is counted only while memory_tracking is set (the host sets
 * it, and memory_limit, before handing the context over): each allocation
 * adds to device_memory_used and __nuvex_device_memory_used, and one that
 * would take device_memory_used past a memory_limit other than 0 ends the
 * process with status 82. Release steps of the last share: make it current
 * on the releasing thread, then cuDevicePrimaryCtxRelease(device) unless
 * context_handle is null. */
typedef struct PluginCudaContext {
  void* context_handle;              /* CUcontext: cuDevicePrimaryCtxRetain(device) */
  uint64_t device_ordinal;           /* the ordinal `device` was got for */
  uint64_t stream_count;             /* atomic: streams with a handle of their own whose
                                        shares live, counted by the host as it creates
                                        them; 0 with only default streams. Not 0 puts
                                        buffers and launches in multi-stream mode */
  uint64_t memory_limit;             /* atomic: device-memory limit in bytes; 0 = none */
  PluginLockedU64 device_memory_used; /* all zero: bytes counted while tracking */
  PluginLockedU64 host_memory_used;  /* all zero; nothing changes it */
  int32_t device;                    /* CUdevice */
  uint32_t pending_error;            /* atomic: parked driver result code; 0 = none */
  uint8_t event_tracking;            /* atomic bool, 1: buffers get read and write events */
  uint8_t memory_tracking;           /* atomic bool, 0 unless device memory is tracked */
  uint8_t async_alloc_supported;     /* bool: 1 when the device attribute
                                        CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED (115)
                                        is above 0, so allocations are stream ordered */
} PluginCudaContext;

typedef struct PluginCudaContextBlock {
  PLUGIN_SHARED_BLOCK_HEADER;
  PluginCudaContext value;
} PluginCudaContextBlock;

/* Release steps of the last share, none when `context` is null: make the
 * context current on the releasing thread; if stream_handle is not null,
 * take 1 from the context's stream_count and cuStreamDestroy the handle;
 * release the context share. */
typedef struct PluginCudaStream {
  PluginCudaContextBlock* context;   /* one share of the context, or null (no GPU:
                                        nothing of the driver is used; a context block
                                        with null handles is not that) */
  void* stream_handle;               /* CUstream; null = the context's default stream */
  uint8_t fuel_check;                /* launches on it are followed by the fuel check */
} PluginCudaStream;

typedef struct PluginCudaStreamBlock {
  PLUGIN_SHARED_BLOCK_HEADER;
  PluginCudaStream value;
} PluginCudaStreamBlock;

/* Release steps of the last share, none when `context` is null: make the
 * context current on the releasing thread, cuModuleUnload the handle, release
 * the context share. */
typedef struct PluginCudaModule {
  PluginCudaContextBlock* context;   /* one share of the context, or null as for streams */
  void* module_handle;               /* CUmodule */
} PluginCudaModule;

typedef struct PluginCudaModuleBlock {
  PLUGIN_SHARED_BLOCK_HEADER;
  PluginCudaModule value;
} PluginCudaModuleBlock;

/* ---- Names for the host ------------------------------------------------- */

/* The challenge instance, defined by the challenge module; only borrowed. */
typedef struct VectorSearchChallenge VectorSearchChallenge;

/* entry_point's and help's types, for a host that looks them up. */
typedef PluginError* (*PluginEntryPointFn)(const VectorSearchChallenge*, void*, const void*,
                                           PluginHyperparameters*, PluginCudaModuleBlock*,
                                           PluginCudaStreamBlock*, const void*);
typedef void (*PluginHelpFn)(void) PLUGIN_NOTHROW_TYPE;

/* The exported names, for dlsym, each global's with its type. */
#define PLUGIN_SYMBOL_ENTRY_POINT "entry_point"
#define PLUGIN_SYMBOL_HELP "help"
#define PLUGIN_SYMBOL_FUEL_REMAINING "__fuel_remaining"                   /* int64_t */
#define PLUGIN_SYMBOL_RUNTIME_SIGNATURE "__runtime_signature"             /* uint64_t */
#define PLUGIN_SYMBOL_CURR_MEMORY_USAGE "__curr_memory_usage"             /* int64_t */
#define PLUGIN_SYMBOL_TOTAL_MEMORY_USAGE "__total_memory_usage"           /* int64_t */
#define PLUGIN_SYMBOL_MAX_MEMORY_USAGE "__max_memory_usage"               /* int64_t */
#define PLUGIN_SYMBOL_NUVEX_FUEL_USED "__nuvex_fuel_used"                 /* uint64_t */
#define PLUGIN_SYMBOL_NUVEX_RUNTIME_SIGNATURE "__nuvex_runtime_signature" /* uint64_t */
#define PLUGIN_SYMBOL_NUVEX_HOST_MEMORY_USED "__nuvex_host_memory_used"   /* uint64_t */
#define PLUGIN_SYMBOL_NUVEX_DEVICE_MEMORY_USED "__nuvex_device_memory_used" /* uint64_t */

/* ---- The version note --------------------------------------------------- */

/* The library's file carries one ELF note (section .note.vector_search_plugin,
 * in a PT_NOTE segment of the loaded image, so readable from the file or from
 * memory): owner PLUGIN_NOTE_OWNER, type PLUGIN_NOTE_TYPE_VERSION, this
 * descriptor. Like every ELF note it is 4-byte aligned: copy the descriptor
 * out (memcpy) before reading its fields. */
#define PLUGIN_NOTE_OWNER "vector_search_plugin"
#define PLUGIN_NOTE_TYPE_VERSION 1

typedef struct PluginVersionNote {
  uint32_t contract_version; /* the PLUGIN_CONTRACT_VERSION it was built with */
  uint32_t version_major;    /* the project's version */
  uint32_t version_minor;
  uint32_t version_patch;
  uint64_t metering_seed;    /* the seed its metering keys come from */
} PluginVersionNote;

/* ---- Exported functions and globals ------------------------------------- */

/* A host that dlopens the library defines PLUGIN_NO_PROTOTYPES before
 * including this header: it gets the types, the names and the function
 * pointer types above, and none of the library's functions and globals is
 * declared in its global namespace (where they could clash with its own). */
#ifndef PLUGIN_NO_PROTOTYPES

/* Runs the algorithm. Seven machine words: the borrowed challenge (may be
 * null: it is passed on, and this library's algorithm never reads it), the
 * host's callable (data pointer, table of operations; passed on, never
 * called; may be null), the hyperparameter record (its buffer is taken over;
 * a null record means no hyperparameters), one share each of the module and
 * the stream (both taken over and released before returning; null = no
 * share) and a borrowed host record (passed on, never read; may be null).
 * Returns null on success, else an error that the host owns and releases with
 * plugin_error_release. Every panic inside, including unreadable
 * hyperparameters, comes back as the error "Panic occurred calling
 * solve_challenge", after a report on standard error. */
PLUGIN_EXPORT PluginError* entry_point(const VectorSearchChallenge* challenge, void* callback_data,
                         const void* callback_ops, PluginHyperparameters* hyperparameters,
                         PluginCudaModuleBlock* module, PluginCudaStreamBlock* stream,
                         const void* host_record);

/* Writes the algorithm's help text to standard output; a failed write ends
 * the process. */
PLUGIN_EXPORT void help(void) PLUGIN_NOTHROW;

/* The exported globals, process-wide; every charge of the calling thread is committed to them when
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

#endif /* PLUGIN_NO_PROTOTYPES */

#ifdef __cplusplus
}
#endif

#endif /* VECTOR_SEARCH_PLUGIN_H */
