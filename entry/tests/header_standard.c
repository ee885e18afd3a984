/* The contract header in a host's translation unit, compiled once per C
 * standard (header_standard.cpp: as C++): every declaration, used as a host
 * uses it. */
#include "vector_search_plugin.h"

size_t header_standard_probe(PluginError* error, PluginEntryPointFn entry);

size_t header_standard_probe(PluginError* error, PluginEntryPointFn entry) {
  PluginHelpFn help_fn = &help;
  PluginHyperparameters record = {PLUGIN_HYPERPARAMETERS_ABSENT, NULL, 0};
  size_t length = 0;
  (void)plugin_error_message(error, &length);
  plugin_error_release(entry(NULL, NULL, NULL, &record, NULL, NULL, NULL));
  help_fn();
  return length + sizeof(PluginCudaContextBlock) + sizeof(PluginCudaStreamBlock) +
         sizeof(PluginCudaModuleBlock) + (size_t)__fuel_remaining + PLUGIN_CONTRACT_VERSION;
}
