/* A host written in C, using nothing but the contract header: loads the
 * plug-in, calls entry_point three ways and help, releases the errors and
 * checks what the contract promises. Driverless: every block keeps a share of
 * the host's, so the plug-in's releases only count down.
 * usage: c_host_test PLUGIN */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vector_search_plugin.h"

static int failures = 0;

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

static void* symbol(void* library, const char* name) {
  void* p = dlsym(library, name);
  if (p == NULL) {
    fprintf(stderr, "missing symbol %s\n", name);
    exit(1);
  }
  return p;
}

/* Calls entry_point; returns the message (static storage) or NULL. */
/* `*delta`: how much the call moved __curr_memory_usage. */
static const char* call(PluginEntryPointFn entry, const char* text, int64_t* curr_memory,
                        int64_t* delta) {
  static char message[256];
  PluginCudaModuleBlock* module = calloc(1, sizeof *module);
  PluginCudaStreamBlock* stream = calloc(1, sizeof *stream);
  PluginHyperparameters record = {PLUGIN_HYPERPARAMETERS_ABSENT, NULL, 0};
  module->share_count = stream->share_count = 2;
  module->weak_count = stream->weak_count = 1;
  if (text != NULL) {
    record.length = strlen(text);
    record.capacity = record.length + 5;
    record.data = malloc(record.capacity);
    memcpy(record.data, text, record.length);
  }
  const int64_t before = *curr_memory;
  PluginError* error = entry(NULL, NULL, NULL, &record, module, stream, NULL);
  const int64_t after_call = *curr_memory;
  *delta = after_call - before;
  CHECK(module->share_count == 1 && stream->share_count == 1);
  free(module);
  free(stream);
  if (error == NULL) return NULL;
  size_t length = 0;
  const char* text_out = plugin_error_message(error, &length);
  CHECK(length < sizeof message && text_out[length] == '\0');
  /* Without a length pointer: the same terminated text. */
  CHECK(plugin_error_message(error, NULL) == text_out);
  memcpy(message, text_out, length + 1);
  plugin_error_release(error);
  /* Releasing the error is the host's act: not counted. */
  CHECK(*curr_memory == after_call);
  return message;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  PluginEntryPointFn entry = (PluginEntryPointFn)symbol(library, "entry_point");
  PluginHelpFn help_fn = (PluginHelpFn)symbol(library, "help");
  int64_t* fuel = symbol(library, "__fuel_remaining");
  int64_t* curr_memory = symbol(library, "__curr_memory_usage");
  uint64_t* signature = symbol(library, "__runtime_signature");

  CHECK(*fuel == 10000);
  *fuel = 1000000;
  const uint64_t signature_at_load = *signature;

  int64_t kept = 0, delta = 0;
  const char* result = call(entry, NULL, curr_memory, &kept);
  CHECK(result != NULL && strcmp(result, "This algorithm is no longer compatible.") == 0);
  /* The library keeps what it made for the host: the error object. */
  CHECK(kept > 0);
  CHECK(*fuel < 1000000);
  CHECK(*signature != signature_at_load);

  result = call(entry, "{\"a\":1}", curr_memory, &delta);
  CHECK(result != NULL && strcmp(result, "This algorithm is no longer compatible.") == 0);
  /* The 12-byte buffer left the count although its allocation never entered it. */
  CHECK(delta == kept - 12);

  result = call(entry, "[1]", curr_memory, &delta);
  CHECK(result != NULL && strcmp(result, "Panic occurred calling solve_challenge") == 0);

  /* help writes to the process's standard output: catch it in a file. */
  fflush(stdout);
  FILE* captured = tmpfile();
  const int saved_stdout = dup(1);
  dup2(fileno(captured), 1);
  help_fn();
  fflush(stdout);
  dup2(saved_stdout, 1);
  char help_text[64] = {0};
  rewind(captured);
  const size_t help_length = fread(help_text, 1, sizeof help_text - 1, captured);
  CHECK(help_length == 31 && strcmp(help_text, "No help information available.\n") == 0);
  return failures == 0 ? 0 : 1;
}
