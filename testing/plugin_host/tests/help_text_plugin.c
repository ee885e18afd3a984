/* A stand-in plug-in whose help prints a text that JSON must escape (a quote,
 * a backslash, control bytes, a NUL, UTF-8 beyond ASCII), part of it straight
 * to the descriptor and the rest left in stdio's buffer unflushed; with
 * HELP_TEXT_NOT_UTF8 set it ends in a byte that is not UTF-8. Its entry_point
 * declines nothing and charges nothing. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vector_search_plugin.h"

int64_t __fuel_remaining = 10000;
uint64_t __runtime_signature;
int64_t __curr_memory_usage;
int64_t __total_memory_usage;
int64_t __max_memory_usage;
uint64_t __nuvex_fuel_used;
uint64_t __nuvex_runtime_signature;
uint64_t __nuvex_host_memory_used;
uint64_t __nuvex_device_memory_used;

PluginError* entry_point(const VectorSearchChallenge* challenge, void* callback_data, const void* callback_ops,
                         PluginHyperparameters* hyperparameters, PluginCudaModuleBlock* module,
                         PluginCudaStreamBlock* stream, const void* host_record) {
  (void)challenge, (void)callback_data, (void)callback_ops, (void)hyperparameters, (void)module, (void)stream,
      (void)host_record;
  return NULL;
}

void help(void) {
  static const char direct[] = "straight \"quoted\" \\ \t\x01\0end\n";
  if (write(STDOUT_FILENO, direct, sizeof direct - 1) != (ssize_t)(sizeof direct - 1)) abort();
  printf("buffered: caf\xc3\xa9 \xe2\x82\xac\n");
  if (getenv("HELP_TEXT_NOT_UTF8") != NULL) printf("\xff\n");
}
