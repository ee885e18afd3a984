// The benchmark's CPU workloads, built once per variant (unmetered, block
// steps only, commits only, metered, metered with block counters, coverage
// counters) into libraries of their own.
#pragma once

#include <cstddef>
#include <cstdint>

// A variant's own budget and signature at one moment.
struct BenchMeter {
  int64_t fuel_remaining;
  uint64_t signature;
};

struct BenchWorkloads {
  // Index of the nearest database vector (squared L2) per query, summed.
  uint64_t (*scan)(const float* database, size_t database_size, const float* queries, size_t query_count,
                   size_t dims);
  // Sorts a copy of the keys; returns a checksum of the sorted order.
  uint64_t (*sort)(const uint32_t* keys, size_t count);
  // Parses JSON text; returns a checksum of what it read.
  uint64_t (*parse)(const char* text, size_t length);
  // Makes the variant's own budget (if any) large enough for a run.
  void (*prepare)();
  // Reads the variant's budget and signature without charging (all zero in
  // variants that are not woven).
  BenchMeter (*meter)();
};

#define BENCH_EXPORT extern "C" __attribute__((visibility("default")))

BENCH_EXPORT const BenchWorkloads* bench_workloads_plain();
BENCH_EXPORT const BenchWorkloads* bench_workloads_steps();
BENCH_EXPORT const BenchWorkloads* bench_workloads_commits();
BENCH_EXPORT const BenchWorkloads* bench_workloads_metered();
BENCH_EXPORT const BenchWorkloads* bench_workloads_profiled();
BENCH_EXPORT const BenchWorkloads* bench_workloads_coverage();
