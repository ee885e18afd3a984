/* Throughput of entry_point as threads are added: the metered plug-in and an
 * unmetered build of it, side by side in one run. Every thread makes a fixed
 * number of calls after a common start; the table gives calls per second over
 * the wall time of the whole round, and the CPU time per call. Not a test. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plugin_calls.h"

/* kMaxThreads sizes the per-thread arrays in measure and the list of counts in main, so
   parse_threads enforces it on both the values and the number of entries. */
enum { kMaxThreads = 64, kVariants = 2 };

static void usage(FILE* out) {
  fprintf(out,
          "usage: metering_thread_scaling [--calls N] [--threads A,B,...] [--repeats R]\n"
          "                               METERED_PLUGIN UNMETERED_PLUGIN\n"
          "  --calls N     calls per thread and round (default 200000)\n"
          "  --threads L   thread counts, comma separated (default 1,2,4,8)\n"
          "  --repeats R   rounds per thread count and plug-in, best kept (default 3);\n"
          "                the two plug-ins' rounds alternate\n"
          "ratio: unmetered over metered calls per second.\n"
          "Pin the process (taskset) to as many quiet cores as the most threads.\n");
}

/* One thread's orders and results. The thread writes cpu_seconds and failures without a lock, so
   measure reads them only after joining it. */
typedef struct Round {
  const LoadedPlugin* plugin;
  uint64_t calls;
  pthread_barrier_t* start;
  double cpu_seconds;
  int failures;
} Round;

static double seconds(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static void* run_calls(void* argument) {
  Round* round = argument;
  HostBlocks blocks;
  /* Done before the barrier so that setup stays out of the timing. Each thread has its own blocks,
     so threads do not contend for these share counts. */
  prepare_blocks(&blocks, round->calls);
  pthread_barrier_wait(round->start);
  /* This clock counts only the calling thread's CPU time, so time spent descheduled is left out,
     unlike in the wall time taken by measure. */
  const double cpu_start = seconds(CLOCK_THREAD_CPUTIME_ID);
  for (uint64_t i = 0; i < round->calls; ++i) {
    if (!call_once(round->plugin, &blocks)) ++round->failures;
  }
  round->cpu_seconds = seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
  return NULL;
}

typedef struct Figures {
  double calls_per_second; /* all threads together, over the wall time */
  double cpu_us_per_call;
} Figures;

/* One round on `threads` threads; false when a call failed. */
static int measure(const LoadedPlugin* plugin, int threads, uint64_t calls, Figures* figures) {
  pthread_t ids[kMaxThreads];
  Round rounds[kMaxThreads];
  pthread_barrier_t start;
  /* One more than the workers, because the measuring thread waits too: no call starts until all
     threads exist. */
  pthread_barrier_init(&start, NULL, (unsigned)threads + 1);
  /* The budget is shared by every call: set it far from exhaustion. */
  if (plugin->fuel != NULL) __atomic_store_n(plugin->fuel, INT64_MAX / 2, __ATOMIC_RELAXED);
  for (int t = 0; t < threads; ++t) {
    rounds[t] = (Round){plugin, calls, &start, 0.0, 0};
    if (pthread_create(&ids[t], NULL, run_calls, &rounds[t]) != 0) {
      fprintf(stderr, "cannot start thread %d\n", t);
      /* Returning is not an option here: threads already started are waiting on a barrier that
         will never fill, and they point into this stack frame. */
      exit(1);
    }
  }
  pthread_barrier_wait(&start);
  const double wall_start = seconds(CLOCK_MONOTONIC);
  double cpu = 0.0;
  int failures = 0;
  for (int t = 0; t < threads; ++t) {
    pthread_join(ids[t], NULL);
    cpu += rounds[t].cpu_seconds;
    failures += rounds[t].failures;
  }
  /* Read after the last join, so the slowest thread determines the wall time. */
  const double wall = seconds(CLOCK_MONOTONIC) - wall_start;
  pthread_barrier_destroy(&start);
  const double total = (double)calls * threads;
  figures->calls_per_second = total / wall;
  /* With 4 threads of 200000 calls, 2 s of wall time and 7.2 s of summed CPU time, total is
     800000, giving 400000 calls per second and 9 us per call. */
  figures->cpu_us_per_call = cpu / total * 1e6;
  return failures == 0;
}

/* Returns how many counts were stored, or 0 for an empty or malformed list, which main answers
   with the usage text. "1,2,4" gives 3; entries after the 64th are not read. */
static int parse_threads(const char* text, int* counts) {
  int n = 0;
  for (const char* p = text; *p != '\0' && n < kMaxThreads;) {
    char* end = NULL;
    const long value = strtol(p, &end, 10);
    if (end == p || value < 1 || value > kMaxThreads) return 0;
    counts[n++] = (int)value;
    p = *end == ',' ? end + 1 : end;
    /* Rejects any other separator, as in "4;8". A trailing comma passes, because the loop then
       ends at the terminator. */
    if (*end != ',' && *end != '\0') return 0;
  }
  return n;
}

int main(int argc, char** argv) {
  uint64_t calls = 200000;
  int repeats = 3;
  int counts[kMaxThreads] = {1, 2, 4, 8};
  int count_n = 4;
  int arg = 1;
  for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (strcmp(argv[arg], "--help") == 0) {
      usage(stdout);
      return 0;
    }
    /* An option without its value stops the parsing with one argument left, so the check for two
       plug-in paths below fails. */
    if (arg + 1 >= argc) break;
    if (strcmp(argv[arg], "--calls") == 0) {
      calls = strtoull(argv[++arg], NULL, 10);
    } else if (strcmp(argv[arg], "--repeats") == 0) {
      repeats = atoi(argv[++arg]);
    } else if (strcmp(argv[arg], "--threads") == 0) {
      count_n = parse_threads(argv[++arg], counts);
    } else {
      break;
    }
  }
  if (argc - arg != 2 || calls == 0 || repeats < 1 || count_n == 0) {
    usage(stderr);
    return 2;
  }
  /* Index 0 is the metered plug-in and 1 the unmetered one, purely by command-line order; the
     table's columns and the ratio rely on this. */
  LoadedPlugin plugins[kVariants];
  for (int v = 0; v < kVariants; ++v) {
    if (!load_plugin(argv[arg + v], &plugins[v])) return 1;
  }
  printf("calls per thread and round: %llu, best of %d rounds\n", (unsigned long long)calls, repeats);
  printf("%7s  %18s  %18s  %8s  %14s  %14s\n", "threads", "metered calls/s", "unmetered calls/s",
         "ratio", "metered us/call", "unmetered us/call");
  for (int c = 0; c < count_n; ++c) {
    Figures best[kVariants] = {{0.0, 0.0}, {0.0, 0.0}};
    for (int r = 0; r < repeats; ++r) {
      /* The plug-ins alternate within each repeat, so a slow drift in machine speed affects both
         rather than one. */
      for (int v = 0; v < kVariants; ++v) {
        Figures figures;
        if (!measure(&plugins[v], counts[c], calls, &figures)) {
          fprintf(stderr, "%s: a call did not return the expected error\n", argv[arg + v]);
          return 1;
        }
        /* The whole record is replaced, so the CPU figure comes from the same round as the best
           throughput and is not a minimum of its own. */
        if (figures.calls_per_second > best[v].calls_per_second) best[v] = figures;
      }
    }
    /* Metered 400000 and unmetered 500000 calls per second print a ratio of 1.25; above 1 the
       metered build is slower. */
    printf("%7d  %18.0f  %18.0f  %8.2f  %14.3f  %14.3f\n", counts[c], best[0].calls_per_second,
           best[1].calls_per_second, best[1].calls_per_second / best[0].calls_per_second,
           best[0].cpu_us_per_call, best[1].cpu_us_per_call);
    /* Shows each row as soon as it is measured, even when the output goes to a pipe or file. */
    fflush(stdout);
  }
  return 0;
}
