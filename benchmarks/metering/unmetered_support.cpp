// Unmetered helpers of the benchmark variants.
#include <cstdint>
#include <limits>

#include "metering/counters.h"

// The metered variants must never run out of fuel.
extern "C" void bench_unlimited_budget() { __fuel_remaining = std::numeric_limits<int64_t>::max(); }

// The coverage variant's module constructor registers its counters here.
extern "C" void __sanitizer_cov_8bit_counters_init(char*, char*) {}
