/* Calls entry_point of a plug-in from several threads at once, with and
 * without hyperparameters, on one shared budget; the profile test checks the
 * profiling plug-in's counts against the budget it leaves. Driverless: every
 * block keeps a share of the host's, so the plug-in's releases only count
 * down.
 * usage: profile_threads PLUGIN BUDGET THREADS CALLS */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vector_search_plugin.h"

static const char* const kTexts[] = {NULL, "{\"a\":1}", "{\"k0\":0,\"k1\":[1,2],\"k2\":\"two\"}"};
static const char* const kDeclined = "This algorithm is no longer compatible.";

typedef struct Round {
  PluginEntryPointFn entry;
  unsigned long calls;
  unsigned long first_text;
  int failures;
} Round;

static int call_once(PluginEntryPointFn entry, const char* text) {
  PluginCudaModuleBlock module = {0};
  PluginCudaStreamBlock stream = {0};
  module.share_count = stream.share_count = 2;
  module.weak_count = stream.weak_count = 1;
  PluginHyperparameters record = {PLUGIN_HYPERPARAMETERS_ABSENT, NULL, 0};
  if (text != NULL) {
    record.length = strlen(text);
    record.capacity = record.length;
    record.data = malloc(record.capacity);
    memcpy(record.data, text, record.length);
  }
  PluginError* error = entry(NULL, NULL, NULL, &record, &module, &stream, NULL);
  if (error == NULL) return 0;
  size_t length = 0;
  const char* message = plugin_error_message(error, &length);
  const int declined = length == strlen(kDeclined) && memcmp(message, kDeclined, length) == 0;
  plugin_error_release(error);
  return declined && module.share_count == 1 && stream.share_count == 1;
}

static void* run_calls(void* argument) {
  Round* round = argument;
  for (unsigned long i = 0; i < round->calls; ++i) {
    const char* text = kTexts[(round->first_text + i) % (sizeof kTexts / sizeof kTexts[0])];
    if (!call_once(round->entry, text)) ++round->failures;
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: profile_threads PLUGIN BUDGET THREADS CALLS\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  PluginEntryPointFn entry = (PluginEntryPointFn)dlsym(library, "entry_point");
  int64_t* fuel = dlsym(library, "__fuel_remaining");
  const int threads = atoi(argv[3]);
  if (entry == NULL || fuel == NULL || threads < 1 || threads > 64) return 2;
  *fuel = strtoll(argv[2], NULL, 10);
  pthread_t ids[64];
  Round rounds[64];
  for (int t = 0; t < threads; ++t) {
    rounds[t] = (Round){entry, strtoul(argv[4], NULL, 10), (unsigned long)t, 0};
    if (pthread_create(&ids[t], NULL, run_calls, &rounds[t]) != 0) return 1;
  }
  int failures = 0;
  for (int t = 0; t < threads; ++t) {
    pthread_join(ids[t], NULL);
    failures += rounds[t].failures;
  }
  if (failures != 0) {
    fprintf(stderr, "%d calls did not return the expected error\n", failures);
    return 1;
  }
  /* The counts are written when the library goes: at exit. */
  return 0;
}
