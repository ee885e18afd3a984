/* A dlopen host's translation unit: with PLUGIN_NO_PROTOTYPES the header
 * declares none of the library's names, so the host's own `help` and
 * `entry_point` compile; the types, names and function pointer types are
 * there. Compiled once per C standard (header_no_prototypes.cpp: as C++). */
#define PLUGIN_NO_PROTOTYPES
#include "vector_search_plugin.h"

static int help(void) { return 1; }
static const char* const entry_point = PLUGIN_SYMBOL_ENTRY_POINT;

size_t header_no_prototypes_probe(PluginEntryPointFn entry, PluginHelpFn help_fn);

size_t header_no_prototypes_probe(PluginEntryPointFn entry, PluginHelpFn help_fn) {
  PluginHyperparameters record = {PLUGIN_HYPERPARAMETERS_ABSENT, NULL, 0};
  plugin_error_release(entry(NULL, NULL, NULL, &record, NULL, NULL, NULL));
  help_fn();
  return (size_t)help() + (size_t)entry_point[0] + sizeof PLUGIN_SYMBOL_FUEL_REMAINING +
         sizeof(PluginVersionNote) + sizeof PLUGIN_NOTE_OWNER;
}
