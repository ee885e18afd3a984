/* A host that dlopens the plug-in, as the README advises: with
 * PLUGIN_NO_PROTOTYPES it keeps names of its own (its `help`) and looks the
 * library's up. It reads the version note of the image it loaded and checks
 * it against the installed version.h, then calls entry_point as linked_host
 * does (a budget too small ends the process with status 87).
 * usage: dlopen_host BUDGET [PLUGIN] (default: the installed plug-in) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PLUGIN_NO_PROTOTYPES
#include "vector_search_plugin.h"
#include "vector_search_plugin/version.h"

static void help(void) { fprintf(stderr, "usage: dlopen_host BUDGET [PLUGIN]\n"); }

static void* symbol(void* library, const char* name) {
  void* p = dlsym(library, name);
  if (p == NULL) {
    fprintf(stderr, "dlopen_host: no symbol %s\n", name);
    exit(1);
  }
  return p;
}

/* ---- Reading the version note of a loaded library ---- */

struct NoteSearch {
  ElfW(Addr) base; /* the library's load address (its link map's l_addr) */
  PluginVersionNote note;
  int found;
};

static int find_version_note(struct dl_phdr_info* info, size_t size, void* data) {
  struct NoteSearch* search = data;
  (void)size;
  if (info->dlpi_addr != search->base) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_NOTE) continue;
    const char* at = (const char*)(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    const char* end = at + info->dlpi_phdr[i].p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) header;
      memcpy(&header, at, sizeof header);
      const char* owner = at + sizeof header;
      const char* descriptor = owner + ((header.n_namesz + 3) & ~3u);
      if (header.n_type == PLUGIN_NOTE_TYPE_VERSION && header.n_namesz == sizeof PLUGIN_NOTE_OWNER &&
          memcmp(owner, PLUGIN_NOTE_OWNER, sizeof PLUGIN_NOTE_OWNER) == 0 &&
          header.n_descsz == sizeof search->note) {
        memcpy(&search->note, descriptor, sizeof search->note);
        search->found = 1;
        return 1;
      }
      at = descriptor + ((header.n_descsz + 3) & ~3u);
    }
  }
  return 0;
}

/* 1 and *note set when the loaded library carries the version note. */
static int read_version_note(void* library, PluginVersionNote* note) {
  struct link_map* map = NULL;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0) return 0;
  struct NoteSearch search = {map->l_addr, {0, 0, 0, 0, 0}, 0};
  dl_iterate_phdr(find_version_note, &search);
  *note = search.note;
  return search.found;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    help();
    return 2;
  }
  const char* path = argc == 3 ? argv[2] : PLUGIN_PATH;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen_host: %s\n", dlerror());
    return 1;
  }
  PluginVersionNote note;
  if (!read_version_note(library, &note)) {
    fprintf(stderr, "dlopen_host: %s carries no version note\n", path);
    return 1;
  }
  printf("%s: version %u.%u.%u, host contract %u, metering seed 0x%016llx\n", path, note.version_major,
         note.version_minor, note.version_patch, note.contract_version, (unsigned long long)note.metering_seed);
  if (note.contract_version != PLUGIN_CONTRACT_VERSION || note.version_major != VECTOR_SEARCH_PLUGIN_VERSION_MAJOR ||
      note.version_minor != VECTOR_SEARCH_PLUGIN_VERSION_MINOR ||
      note.version_patch != VECTOR_SEARCH_PLUGIN_VERSION_PATCH ||
      note.metering_seed != VECTOR_SEARCH_PLUGIN_METERING_SEED) {
    fprintf(stderr, "dlopen_host: the note disagrees with version.h\n");
    return 1;
  }

  PluginEntryPointFn entry = (PluginEntryPointFn)symbol(library, PLUGIN_SYMBOL_ENTRY_POINT);
  int64_t* fuel_remaining = symbol(library, PLUGIN_SYMBOL_FUEL_REMAINING);
  const uint64_t* runtime_signature = symbol(library, PLUGIN_SYMBOL_RUNTIME_SIGNATURE);
  const int64_t* total_memory_usage = symbol(library, PLUGIN_SYMBOL_TOTAL_MEMORY_USAGE);
  const int64_t budget = strtoll(argv[1], NULL, 10);
  const uint64_t signature_at_load = *runtime_signature;
  *fuel_remaining = budget;
  PluginHyperparameters record = {PLUGIN_HYPERPARAMETERS_ABSENT, NULL, 0};
  PluginError* error = entry(NULL, NULL, NULL, &record, NULL, NULL, NULL);
  if (error != NULL) plugin_error_release(error);
  printf("fuel used %lld of %lld\n", (long long)(budget - *fuel_remaining), (long long)budget);
  return *fuel_remaining < budget && *total_memory_usage > 0 && *runtime_signature != signature_at_load ? 0 : 1;
}
