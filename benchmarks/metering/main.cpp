// Runs the same workloads unmetered, metered by our pass and with clang's
// inline 8-bit coverage counters, side by side in one run, and prints each
// variant's time and its ratio to unmetered.
//   metering_benchmark [--reps N] [--scale F]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "workloads.h"

namespace {

struct Inputs {
  size_t dims = 250;
  std::vector<float> database, queries;
  std::vector<uint32_t> keys;
  std::string json;
};

Inputs make_inputs(double scale) {
  Inputs in;
  std::mt19937_64 random(42);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const size_t database_size = static_cast<size_t>(2000 * scale), query_count = 20;
  in.database.resize(database_size * in.dims);
  in.queries.resize(query_count * in.dims);
  for (float& x : in.database) x = unit(random);
  for (float& x : in.queries) x = unit(random);
  in.keys.resize(static_cast<size_t>(200000 * scale));
  for (uint32_t& k : in.keys) k = static_cast<uint32_t>(random());
  const size_t records = static_cast<size_t>(4000 * scale);
  in.json = "[";
  for (size_t i = 0; i < records; ++i) {
    if (i != 0) in.json += ',';
    in.json += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
               "\",\"score\":" + std::to_string(unit(random) * 100) + ",\"tags\":[\"alpha\",\"beta\",\"gamma\"]," +
               "\"values\":[" + std::to_string(random() % 1000) + "," + std::to_string(random() % 1000) + "," +
               std::to_string(random() % 1000) + "],\"nested\":{\"ok\":true,\"level\":" + std::to_string(i % 7) + "}}";
  }
  in.json += "]";
  return in;
}

struct Variant {
  const char* name;
  const BenchWorkloads* workloads;
};

struct Workload {
  const char* name;
  std::function<uint64_t(const BenchWorkloads&)> run;
};

double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 15;
  double scale = 1.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--scale") == 0) scale = std::atof(argv[i + 1]);
  }
  const Inputs in = make_inputs(scale);
  const Variant variants[] = {{"unmetered", bench_workloads_plain()},
                              {"metered", bench_workloads_metered()},
                              {"coverage", bench_workloads_coverage()}};
  const Workload workloads[] = {
      {"scan", [&](const BenchWorkloads& w) {
         return w.scan(in.database.data(), in.database.size() / in.dims, in.queries.data(),
                       in.queries.size() / in.dims, in.dims);
       }},
      {"sort", [&](const BenchWorkloads& w) { return w.sort(in.keys.data(), in.keys.size()); }},
      {"json", [&](const BenchWorkloads& w) { return w.parse(in.json.data(), in.json.size()); }},
  };
  constexpr size_t kVariants = 3, kWorkloads = 3;
  double best[kWorkloads][kVariants];
  for (auto& row : best) std::fill(std::begin(row), std::end(row), 1e30);

  int status = 0;
  for (size_t w = 0; w < kWorkloads; ++w) {
    uint64_t checksums[kVariants] = {};
    for (int rep = 0; rep < reps; ++rep) {
      // Rotate the order so no variant always runs first.
      for (size_t k = 0; k < kVariants; ++k) {
        const size_t v = (k + static_cast<size_t>(rep)) % kVariants;
        variants[v].workloads->prepare();
        const double t = seconds_of([&] { checksums[v] = workloads[w].run(*variants[v].workloads); });
        best[w][v] = std::min(best[w][v], t);
      }
    }
    if (checksums[0] != checksums[1] || checksums[0] != checksums[2]) {
      std::fprintf(stderr, "%s: variants disagree\n", workloads[w].name);
      status = 1;
    }
  }

  std::printf("best of %d runs, scale %.2f\n", reps, scale);
  std::printf("%-6s %12s %12s %12s %10s %10s\n", "", "unmetered ms", "metered ms", "coverage ms", "metered/u",
              "coverage/u");
  double log_metered = 0, log_coverage = 0;
  for (size_t w = 0; w < kWorkloads; ++w) {
    const double metered = best[w][1] / best[w][0], coverage = best[w][2] / best[w][0];
    log_metered += std::log(metered);
    log_coverage += std::log(coverage);
    std::printf("%-6s %12.3f %12.3f %12.3f %10.3f %10.3f\n", workloads[w].name, best[w][0] * 1e3, best[w][1] * 1e3,
                best[w][2] * 1e3, metered, coverage);
  }
  std::printf("%-6s %12s %12s %12s %10.3f %10.3f\n", "geomean", "", "", "", std::exp(log_metered / kWorkloads),
              std::exp(log_coverage / kWorkloads));
  return status;
}
