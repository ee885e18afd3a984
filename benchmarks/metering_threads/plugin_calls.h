/* What both programs of this folder do with a loaded plug-in: find its entry
 * point and counters, and make one call the way a host without a GPU does
 * (blocks whose shares the host keeps, so releases only count down). */
#ifndef METERING_THREADS_PLUGIN_CALLS_H
#define METERING_THREADS_PLUGIN_CALLS_H

#include <stdbool.h>
#include <stdint.h>

#include "vector_search_plugin.h"

typedef struct LoadedPlugin {
  void* handle;
  PluginEntryPointFn entry;
  int64_t* fuel;       /* null in a build without metering globals */
  uint64_t* signature; /* idem */
  int64_t* current_memory;
} LoadedPlugin;

/* dlopen(path, RTLD_NOW | RTLD_LOCAL) and look the names up; false (with a
 * message on standard error) when it does not load or has no entry_point. */
bool load_plugin(const char* path, LoadedPlugin* plugin);

/* The host's blocks of one thread: shares enough for `calls` calls. */
typedef struct HostBlocks {
  PluginCudaModuleBlock module;
  PluginCudaStreamBlock stream;
} HostBlocks;
void prepare_blocks(HostBlocks* blocks, uint64_t calls);

/* entry_point with the hyperparameters {"a":1} in a fresh heap buffer; the
 * error is released. True when it returned the slot's expected error. */
bool call_once(const LoadedPlugin* plugin, HostBlocks* blocks);

#endif
