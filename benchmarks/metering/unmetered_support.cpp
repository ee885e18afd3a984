// Unmetered helpers of the benchmark variants.
#include <cstdint>
#include <limits>

#include "metering/counters.h"
#include "workloads.h"

// The metered variants must never run out of fuel.
extern "C" void bench_unlimited_budget() { __fuel_remaining = std::numeric_limits<int64_t>::max(); }

// Each variant library binds these to its own counters (-Bsymbolic).
extern "C" BenchMeter bench_read_meter() { return {__fuel_remaining, __runtime_signature}; }

// The coverage variant's module constructor registers its counters here.
extern "C" void __sanitizer_cov_8bit_counters_init(char*, char*) {}
