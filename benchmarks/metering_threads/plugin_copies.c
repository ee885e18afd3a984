/* Loads many distinct copies of the plug-in into one process (each its own
 * file, so the loader cannot share one handle) and calls entry_point once in
 * each, from the main thread and from a thread that was started before any
 * copy was loaded. Checks that each copy's call works and moves its own
 * counters only; prints how many copies loaded. Exit status 0 when all N
 * loaded and every check held. */
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin_calls.h"

static void usage(FILE* out) {
  fprintf(out,
          "usage: metering_plugin_copies [--copies N] PLUGIN\n"
          "  --copies N   distinct copies to load (default 500)\n"
          "Copies go to a temporary folder ($TMPDIR or /tmp), each removed once loaded;\n"
          "a copy holds only what the loader maps (no debug information).\n");
}

static int failures = 0;
#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);     \
      ++failures;                                                            \
    }                                                                        \
  } while (0)

/* The loadable image of an ELF file: its bytes up to the end of the last
 * segment, without section headers (the loader reads none). */
typedef struct Image {
  unsigned char* bytes;
  size_t size;
} Image;

static int read_image(const char* path, Image* image) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 0;
  unsigned char* file = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (file == MAP_FAILED || (size_t)st.st_size < sizeof(Elf64_Ehdr)) return 0;
  const Elf64_Ehdr* header = (const Elf64_Ehdr*)file;
  if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return 0;
  size_t end = header->e_phoff + (size_t)header->e_phnum * sizeof(Elf64_Phdr);
  const Elf64_Phdr* segments = (const Elf64_Phdr*)(file + header->e_phoff);
  for (int i = 0; i < header->e_phnum; ++i) {
    const size_t segment_end = segments[i].p_offset + segments[i].p_filesz;
    if (segment_end > end) end = segment_end;
  }
  image->size = end;
  image->bytes = malloc(end);
  if (image->bytes == NULL) return 0;
  memcpy(image->bytes, file, end);
  munmap(file, (size_t)st.st_size);
  Elf64_Ehdr* copy = (Elf64_Ehdr*)image->bytes;
  copy->e_shoff = 0;
  copy->e_shnum = 0;
  copy->e_shstrndx = SHN_UNDEF;
  return 1;
}

/* Writes the image to a new file in `folder`, loads it and removes the file. */
static int load_copy(const Image* image, const char* folder, int index, LoadedPlugin* plugin) {
  char path[4096];
  snprintf(path, sizeof path, "%s/copy-%d.so", folder, index);
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return 0;
  const int written = write(fd, image->bytes, image->size) == (ssize_t)image->size;
  close(fd);
  const int loaded = written && load_plugin(path, plugin);
  unlink(path);
  return loaded;
}

/* A thread that exists before the first copy is loaded and calls into every
 * copy afterwards, when the main thread says so. */
typedef struct EarlyThread {
  pthread_mutex_t lock;
  pthread_cond_t go;
  int started;
  const LoadedPlugin* plugins;
  int count;
  int failures;
} EarlyThread;

static void* call_every_copy(void* argument) {
  EarlyThread* early = argument;
  pthread_mutex_lock(&early->lock);
  while (!early->started) pthread_cond_wait(&early->go, &early->lock);
  pthread_mutex_unlock(&early->lock);
  for (int i = 0; i < early->count; ++i) {
    HostBlocks blocks;
    prepare_blocks(&blocks, 1);
    const int64_t before = *early->plugins[i].fuel;
    if (!call_once(&early->plugins[i], &blocks) || *early->plugins[i].fuel >= before) ++early->failures;
  }
  return NULL;
}

int main(int argc, char** argv) {
  int copies = 500;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--help") == 0) {
    usage(stdout);
    return 0;
  }
  if (arg + 1 < argc && strcmp(argv[arg], "--copies") == 0) {
    copies = atoi(argv[arg + 1]);
    arg += 2;
  }
  if (argc - arg != 1 || copies < 1) {
    usage(stderr);
    return 2;
  }
  Image image;
  if (!read_image(argv[arg], &image)) {
    fprintf(stderr, "%s: not a readable 64-bit ELF file\n", argv[arg]);
    return 1;
  }
  const char* tmp = getenv("TMPDIR");
  char folder[4096];
  snprintf(folder, sizeof folder, "%s/plugin-copies-XXXXXX", tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
  if (mkdtemp(folder) == NULL) {
    fprintf(stderr, "mkdtemp: %s\n", strerror(errno));
    return 1;
  }

  EarlyThread early = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, NULL, 0, 0};
  pthread_t early_id;
  if (pthread_create(&early_id, NULL, call_every_copy, &early) != 0) return 1;

  LoadedPlugin* plugins = calloc((size_t)copies, sizeof *plugins);
  int loaded = 0;
  while (loaded < copies && load_copy(&image, folder, loaded, &plugins[loaded])) ++loaded;
  rmdir(folder);
  printf("loaded %d of %d copies\n", loaded, copies);

  /* Each copy starts with its own counters, and a call in one moves no other's. */
  for (int i = 0; i < loaded; ++i) {
    CHECK(plugins[i].fuel != NULL && *plugins[i].fuel == 10000);
    for (int j = 0; j < i; ++j) CHECK(plugins[i].fuel != plugins[j].fuel);
  }
  for (int i = 0; i < loaded && failures == 0; ++i) {
    HostBlocks blocks;
    prepare_blocks(&blocks, 1);
    const uint64_t signature = *plugins[i].signature;
    CHECK(call_once(&plugins[i], &blocks));
    CHECK(*plugins[i].fuel < 10000 && *plugins[i].signature != signature);
    /* Every copy charges the same, so all called copies agree. */
    CHECK(*plugins[i].fuel == *plugins[0].fuel && *plugins[i].signature == *plugins[0].signature);
    for (int j = i + 1; j < loaded; ++j) CHECK(*plugins[j].fuel == 10000);
  }

  pthread_mutex_lock(&early.lock);
  early.plugins = plugins;
  early.count = loaded;
  early.started = 1;
  pthread_cond_signal(&early.go);
  pthread_mutex_unlock(&early.lock);
  pthread_join(early_id, NULL);
  CHECK(early.failures == 0);
  printf("calls made in each: %s\n", failures == 0 ? "2, all as expected" : "FAILED");
  return loaded == copies && failures == 0 ? 0 : 1;
}
