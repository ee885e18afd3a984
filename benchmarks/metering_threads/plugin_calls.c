/*
 * Loads a plug-in and drives its entry point through the error path: a call counts as successful
 * when it returns one particular error message, not when it returns no error. load_plugin fills
 * the function and counter pointers, prepare_blocks sets up the share counts, and call_once then
 * uses both for each call.
 */
#include "plugin_calls.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kHyperparameters[] = "{\"a\":1}";
static const char kDeclined[] = "This algorithm is no longer compatible.";

bool load_plugin(const char* path, LoadedPlugin* plugin) {
  memset(plugin, 0, sizeof *plugin);
  plugin->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (plugin->handle == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return false;
  }
  plugin->entry = (PluginEntryPointFn)dlsym(plugin->handle, "entry_point");
  /* Missing counters leave null pointers and do not fail the load; only entry_point is required. */
  plugin->fuel = dlsym(plugin->handle, "__fuel_remaining");
  plugin->signature = dlsym(plugin->handle, "__runtime_signature");
  plugin->current_memory = dlsym(plugin->handle, "__curr_memory_usage");
  if (plugin->entry == NULL) {
    fprintf(stderr, "%s: no entry_point\n", path);
    return false;
  }
  return true;
}

void prepare_blocks(HostBlocks* blocks, uint64_t calls) {
  memset(blocks, 0, sizeof *blocks);
  /* One more share than the calls release: the count never reaches 0. */
  blocks->module.share_count = blocks->stream.share_count = calls + 1;
  blocks->module.weak_count = blocks->stream.weak_count = 1;
}

bool call_once(const LoadedPlugin* plugin, HostBlocks* blocks) {
  /* The allocation includes the terminator but the length does not: 8 and 7 bytes for {"a":1}. */
  PluginHyperparameters record = {sizeof kHyperparameters, malloc(sizeof kHyperparameters),
                                  sizeof kHyperparameters - 1};
  if (record.data == NULL) return false;
  memcpy(record.data, kHyperparameters, sizeof kHyperparameters);
  PluginError* error = plugin->entry(NULL, NULL, NULL, &record, &blocks->module, &blocks->stream, NULL);
  if (error == NULL) return false;
  size_t length = 0;
  /* Compared before the release, since the message is obtained from the error object. */
  const bool declined = strcmp(plugin_error_message(error, &length), kDeclined) == 0;
  plugin_error_release(error);
  return declined;
}
