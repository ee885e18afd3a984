/* A host that links the plug-in and uses the globals the header declares.
 * Its link may have copied them into the host (copy relocations): the budget
 * it writes must still reach the plug-in, and the counters the plug-in moves
 * must reach the host. A budget too small for the call ends the process with
 * status 87 inside it; otherwise the status says whether the host saw the
 * counters move.
 * usage: linked_host BUDGET */
#include <stdio.h>
#include <stdlib.h>

#include "vector_search_plugin.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: linked_host BUDGET\n");
    return 2;
  }
  const int64_t budget = strtoll(argv[1], NULL, 10);
  const uint64_t signature_at_load = __runtime_signature;
  __fuel_remaining = budget;
  PluginHyperparameters record = {PLUGIN_HYPERPARAMETERS_ABSENT, NULL, 0};
  PluginError* error = entry_point(NULL, NULL, NULL, &record, NULL, NULL, NULL);
  if (error != NULL) plugin_error_release(error);
  const int moved = __fuel_remaining < budget && __total_memory_usage > 0 && __runtime_signature != signature_at_load;
  printf("fuel used %lld of %lld, heap bytes allocated %lld, signature %s\n", (long long)(budget - __fuel_remaining),
         (long long)budget, (long long)__total_memory_usage, __runtime_signature != signature_at_load ? "moved" : "unchanged");
  return moved ? 0 : 1;
}
