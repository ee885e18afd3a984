/* Throughput of entry_point as threads are added: the metered plug-in and an
 * unmetered build of it, side by side in one run. Every thread makes a fixed
 * number of calls after a common start; the table gives calls per second over
 * the round's span, from the first thread's first call to the last thread's
 * last, and the CPU time per call, median (and best) of the rounds. Each
 * thread stamps its own start and end: the main thread may run only after
 * the workers have begun (or finished), so its clock would miss their time.
 * Not a test. */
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
          "  --repeats R   rounds per thread count and plug-in (default 5); the two\n"
          "                plug-ins' rounds alternate\n"
          "calls/s: median of the rounds, the best in parentheses; ratio: unmetered over\n"
          "metered median calls per second; us/call: thread CPU time, median.\n"
          "Pin the process (taskset) to as many quiet cores as the most threads.\n");
}

typedef struct Round {
  const LoadedPlugin* plugin;
  uint64_t calls;
  pthread_barrier_t* start;
  double started, ended; /* CLOCK_MONOTONIC, around this thread's calls */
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
  prepare_blocks(&blocks, round->calls);
  pthread_barrier_wait(round->start);
  round->started = seconds(CLOCK_MONOTONIC);
  const double cpu_start = seconds(CLOCK_THREAD_CPUTIME_ID);
  for (uint64_t i = 0; i < round->calls; ++i) {
    if (!call_once(round->plugin, &blocks)) ++round->failures;
  }
  round->cpu_seconds = seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
  round->ended = seconds(CLOCK_MONOTONIC);
  return NULL;
}

typedef struct Figures {
  double calls_per_second; /* all threads together, over the round's span */
  double cpu_us_per_call;
} Figures;

/* One round on `threads` threads; false when a call failed. */
static int measure(const LoadedPlugin* plugin, int threads, uint64_t calls, Figures* figures) {
  pthread_t ids[kMaxThreads];
  Round rounds[kMaxThreads];
  pthread_barrier_t start;
  pthread_barrier_init(&start, NULL, (unsigned)threads + 1);
  /* The budget is shared by every call: set it far from exhaustion. */
  if (plugin->fuel != NULL) __atomic_store_n(plugin->fuel, INT64_MAX / 2, __ATOMIC_RELAXED);
  for (int t = 0; t < threads; ++t) {
    rounds[t] = (Round){plugin, calls, &start, 0.0, 0.0, 0.0, 0};
    if (pthread_create(&ids[t], NULL, run_calls, &rounds[t]) != 0) {
      fprintf(stderr, "cannot start thread %d\n", t);
      exit(1);
    }
  }
  pthread_barrier_wait(&start);
  double cpu = 0.0;
  int failures = 0;
  for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
  double first_start = rounds[0].started, last_end = rounds[0].ended;
  for (int t = 0; t < threads; ++t) {
    if (rounds[t].started < first_start) first_start = rounds[t].started;
    if (rounds[t].ended > last_end) last_end = rounds[t].ended;
    cpu += rounds[t].cpu_seconds;
    failures += rounds[t].failures;
  }
  pthread_barrier_destroy(&start);
  const double total = (double)calls * threads;
  figures->calls_per_second = total / (last_end - first_start);
  figures->cpu_us_per_call = cpu / total * 1e6;
  return failures == 0;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Sorts `values` in place. */
static double median(double* values, int n) {
  qsort(values, (size_t)n, sizeof *values, by_value);
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

static double largest(const double* values, int n) {
  double best = values[0];
  for (int i = 1; i < n; ++i) best = values[i] > best ? values[i] : best;
  return best;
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
  int repeats = 5;
  int counts[kMaxThreads] = {1, 2, 4, 8};
  int count_n = 4;
  int arg = 1;
  for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (strcmp(argv[arg], "--help") == 0) {
      usage(stdout);
      return 0;
    }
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
  LoadedPlugin plugins[kVariants];
  for (int v = 0; v < kVariants; ++v) {
    if (!load_plugin(argv[arg + v], &plugins[v])) return 1;
  }
  /* Per plug-in, one row of figures per round. */
  double* rates[kVariants];
  double* cpu[kVariants];
  for (int v = 0; v < kVariants; ++v) {
    rates[v] = calloc((size_t)repeats, sizeof(double));
    cpu[v] = calloc((size_t)repeats, sizeof(double));
    if (rates[v] == NULL || cpu[v] == NULL) return 1;
  }
  printf("calls per thread and round: %llu, %d rounds; M calls/s: median (best)\n",
         (unsigned long long)calls, repeats);
  printf("%7s  %19s  %19s  %7s  %15s  %17s\n", "threads", "metered M calls/s", "unmetered M calls/s",
         "ratio", "metered us/call", "unmetered us/call");
  for (int c = 0; c < count_n; ++c) {
    for (int r = 0; r < repeats; ++r) {
      for (int v = 0; v < kVariants; ++v) {
        Figures figures;
        if (!measure(&plugins[v], counts[c], calls, &figures)) {
          fprintf(stderr, "%s: a call did not return the expected error\n", argv[arg + v]);
          return 1;
        }
        rates[v][r] = figures.calls_per_second / 1e6;
        cpu[v][r] = figures.cpu_us_per_call;
      }
    }
    char rate_text[kVariants][48];
    double middle[kVariants], cpu_middle[kVariants];
    for (int v = 0; v < kVariants; ++v) {
      const double best = largest(rates[v], repeats);
      middle[v] = median(rates[v], repeats);
      cpu_middle[v] = median(cpu[v], repeats);
      snprintf(rate_text[v], sizeof rate_text[v], "%.2f (%.2f)", middle[v], best);
    }
    printf("%7d  %19s  %19s  %7.2f  %15.3f  %17.3f\n", counts[c], rate_text[0], rate_text[1],
           middle[1] / middle[0], cpu_middle[0], cpu_middle[1]);
    fflush(stdout);
  }
  for (int v = 0; v < kVariants; ++v) {
    free(rates[v]);
    free(cpu[v]);
  }
  return 0;
}
