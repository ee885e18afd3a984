// Small CPU workloads typical of metered code: a distance scan over
// 250-dimensional f32 vectors, a sort, a JSON parse.
#include "workloads.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef BENCH_VARIANT
#error "BENCH_VARIANT names the variant (plain, steps, commits, metered, profiled, coverage)"
#endif

// Two macros are needed because an operand of ## is not expanded. The outer one expands
// BENCH_VARIANT first, so with BENCH_VARIANT defined as steps the export becomes
// bench_workloads_steps; pasting directly would give bench_workloads_BENCH_VARIANT.
#define BENCH_CONCAT_(a, b) a##b
#define BENCH_CONCAT(a, b) BENCH_CONCAT_(a, b)

namespace {

float squared_distance(const float* a, const float* b, size_t dims) {
  float sum = 0.0f;
  for (size_t i = 0; i < dims; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

uint64_t scan(const float* database, size_t database_size, const float* queries, size_t query_count,
              size_t dims) {
  uint64_t checksum = 0;
  for (size_t q = 0; q < query_count; ++q) {
    float best = std::numeric_limits<float>::infinity();
    size_t best_index = 0;
    for (size_t v = 0; v < database_size; ++v) {
      const float distance = squared_distance(queries + q * dims, database + v * dims, dims);
      // Strict comparison: on a tie the lowest index wins, and a NaN distance is never chosen.
      // With an empty database the query adds 0.
      if (distance < best) {
        best = distance;
        best_index = v;
      }
    }
    checksum += best_index;
  }
  return checksum;
}

uint64_t sort(const uint32_t* keys, size_t count) {
  std::vector<uint32_t> sorted(keys, keys + count);
  std::sort(sorted.begin(), sorted.end());
  uint64_t checksum = 0;
  // Samples every 97th key and depends on their order. For 200 keys it reads indexes 0, 97 and
  // 194; overflow wraps modulo 2^64.
  for (size_t i = 0; i < sorted.size(); i += 97) checksum = checksum * 31 + sorted[i];
  return checksum;
}

uint64_t sum_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array: {
      // Counting the elements makes the container's shape matter too: {"a":[1,2]} gives 1 + (2 + 1
      // + 2) = 6. Iteration visits values only, so object keys add nothing themselves.
      uint64_t sum = value.size();
      for (const auto& item : value) sum += sum_json(item);
      return sum;
    }
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>().size();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      // A negative integer wraps to unsigned, so -1 takes one off the sum modulo 2^64.
      return value.get<uint64_t>();
    case nlohmann::json::value_t::number_float:
      return static_cast<uint64_t>(value.get<double>());
    default:
      return 1;
  }
}

uint64_t parse(const char* text, size_t length) {
  return sum_json(nlohmann::json::parse(std::string_view(text, length)));
}

}  // namespace

#ifdef BENCH_METERED
// Unmetered helpers (unmetered_support.cpp). The driver calls the reader
// directly, so reading the meter charges nothing.
extern "C" void bench_unlimited_budget();
extern "C" BenchMeter bench_read_meter();
#endif

namespace {

#ifdef BENCH_METERED
void prepare() { bench_unlimited_budget(); }
constexpr BenchMeter (*meter)() = bench_read_meter;
#else
void prepare() {}
BenchMeter meter() { return {}; }
#endif

// Positional initialisation: the order must match the fields of BenchWorkloads. Both preprocessor
// branches define prepare and meter, so one table serves every variant.
const BenchWorkloads workloads{scan, sort, parse, prepare, meter};

}  // namespace

BENCH_EXPORT const BenchWorkloads* BENCH_CONCAT(bench_workloads_, BENCH_VARIANT)() { return &workloads; }
