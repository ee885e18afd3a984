// Runs the same workloads in five builds side by side in one process
// (unmetered, block steps only, commits only, metered, coverage counters;
// in a profiling tree also metered with block counters) and prints each variant's thread CPU time,
// median and best of the repetitions, with its ratios to unmetered and to
// metered. Checks that every build computes what unmetered does and that the
// profiling build charges exactly what metered does. See README.md.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "workloads.h"

namespace {

constexpr const char* kUsage =
    "usage: metering_benchmark [--reps N] [--scale F] [--workloads LIST] [--variants LIST]\n"
    "  --reps N          timed repetitions of each workload and variant (default 15)\n"
    "  --scale F         input size relative to the default (default 1)\n"
    "  --workloads LIST  comma-separated subset of: scan,sort,json (default all)\n"
    "  --variants LIST   comma-separated subset of: steps,commits,metered,coverage and, built\n"
    "                    in a profiling tree only, profiled (default all; unmetered always\n"
    "                    runs, as the baseline; profiled brings metered, which it is checked against)\n"
    "  --help            print this and exit\n"
    "Times are the thread's CPU time; run it pinned to one core (taskset -c N).\n"
    "Columns /u are ratios to unmetered, /m to metered (when metered runs):\n"
    "profiled's /m is what the block counters of the profiling build cost.\n"
    "Exits 1 if a variant's checksum differs from unmetered's, or if profiled\n"
    "charges other fuel or moves the signature otherwise than metered.\n";

// The data that the workloads read, built once and shared by all variants. Vectors lie one after
// another in the flat float arrays, `dims` values each, so vector i starts at i * dims and the
// vector count is the size divided by dims.
struct Inputs {
  size_t dims = 250;
  std::vector<float> database, queries;
  std::vector<uint32_t> keys;
  std::string json;
};

// Builds the inputs from one generator with a fixed seed, so repeated runs of a build at the same
// scale work on equal data. The parts draw from the generator in turn: adding or moving a draw
// changes everything generated after it. Scale 0.5 gives 1000 database vectors, 100000 keys and
// 2000 records, while the query count stays at 20.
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
  // The product is truncated, so a very small scale can give no records; the text is then "[]",
  // still valid JSON.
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

// One build of the workloads under the name that --variants and the table use. The table of
// functions is only pointed to, not owned.
struct Variant {
  const char* name;
  const BenchWorkloads* workloads;
};

// One workload, bound to its input; `run` executes it in the given build and returns the checksum
// that is compared across variants.
struct Workload {
  const char* name;
  std::function<uint64_t(const BenchWorkloads&)> run;
};

struct Options {
  int reps = 15;
  double scale = 1.0;
  std::vector<std::string> workloads, variants;  // empty: all
};

// Exits with 2, which keeps a bad command line apart from status 1, a failed comparison.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "metering_benchmark: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// Splits at each comma and keeps empty items: "scan,sort" gives two names, "scan," gives "scan"
// and an empty one, and empty text gives a single empty name. select() then refuses the empty name
// as unknown.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // With no comma left, the length npos - start is far too large, and substr cuts it to the end
    // of the text.
    items.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // Each option that gets past here takes a value, so the code below can consume the next
    // argument without asking which option it is.
    if (arg != "--reps" && arg != "--scale" && arg != "--workloads" && arg != "--variants")
      usage_error("unknown argument '" + std::string(arg) + "'");
    if (i + 1 == argc) usage_error(std::string(arg) + " needs a value");
    const char* value = argv[++i];
    char* end = nullptr;
    // strtol and strtod set errno on overflow but do not clear it on success, so an old value must
    // not linger.
    errno = 0;
    if (arg == "--reps") {
      const long reps = std::strtol(value, &end, 10);
      // `*end` catches trailing characters as in "15x", and errno a number too large for long. The
      // upper bound keeps the cast to int exact.
      if (*value == '\0' || *end != '\0' || errno != 0 || reps < 1 || reps > 1000000)
        usage_error("--reps needs a whole number of at least 1, not '" + std::string(value) + "'");
      options.reps = static_cast<int>(reps);
    } else if (arg == "--scale") {
      const double scale = std::strtod(value, &end);
      // Written as !(scale > 0) so that NaN is refused too, since any comparison with it is false;
      // isfinite refuses "inf".
      if (*value == '\0' || *end != '\0' || errno != 0 || !(scale > 0) || !std::isfinite(scale))
        usage_error("--scale needs a positive number, not '" + std::string(value) + "'");
      options.scale = scale;
    } else if (arg == "--workloads") {
      // The names are not checked here, because the items they must match are only listed in main;
      // select() does that.
      options.workloads = split_list(value);
    } else {
      options.variants = split_list(value);
    }
  }
  return options;
}

// Keeps the items named in `names` (all when it is empty), in their own order;
// a name that is not there is a usage error.
template <class Item>
std::vector<Item> select(const std::vector<Item>& items, const std::vector<std::string>& names, const char* what,
                         size_t always_kept) {
  // This early return hands back the complete list, so always_kept matters only when names were
  // given.
  if (names.empty()) return items;
  // Marking positions instead of copying on each match keeps the order of `items` and makes a
  // repeated name harmless. With unmetered, steps, metered and always_kept 1, the names
  // "metered,steps,steps" give unmetered, steps, metered.
  std::vector<bool> wanted(items.size(), false);
  // The first `always_kept` items stay whether named or not; the count must not exceed the number
  // of items.
  for (size_t i = 0; i < always_kept; ++i) wanted[i] = true;
  for (const std::string& name : names) {
    const auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return name == item.name; });
    if (found == items.end()) usage_error(std::string("unknown ") + what + " '" + name + "'");
    wanted[static_cast<size_t>(found - items.begin())] = true;
  }
  std::vector<Item> kept;
  for (size_t i = 0; i < items.size(); ++i)
    if (wanted[i]) kept.push_back(items[i]);
  return kept;
}

// CPU time of this thread only: time the scheduler gives to other processes
// on a loaded machine is not counted.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Takes its argument by value because sorting reorders it. An even count averages the two middle
// values, so 1, 2, 3, 10 gives 2.5. The list must not be empty, which holds here because at least
// one repetition is timed.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Holds seconds when it comes from measure() and plain ratios when it comes from geomean_ratio().
struct Figures {
  double median = 0, best = 0;
};

// What one run charged: the fuel taken from the variant's budget and the
// signature's change (its value before XOR after).
struct Charge {
  int64_t fuel = 0;
  uint64_t signature = 0;
  bool operator==(const Charge&) const = default;
};

// Fuel counts down, so before minus after is positive for a run that used some: 1000 to 940 is 60.
// An unchanged signature gives 0, since a value XORed with itself cancels out.
Charge charged_between(const BenchMeter& before, const BenchMeter& after) {
  return {before.fuel_remaining - after.fuel_remaining, before.signature ^ after.signature};
}

// One workload in every variant.
struct Measurement {
  std::vector<Figures> figures;
  // charges[v][round], the warm-up round 0 included.
  std::vector<std::vector<Charge>> charges;
  // False where a variant's checksum differed from unmetered's (variant 0) on some run.
  std::vector<bool> agrees;
};

// Runs one workload reps + 1 times in each variant, round by round, and collects times, charges
// and checksum agreement. Interleaving the variants spreads a slow phase of the machine over all
// of them instead of letting it fall on one. The first variant must be the baseline, as the first
// checksum seen becomes the expected one.
Measurement measure(const Workload& workload, const std::vector<Variant>& variants, int reps) {
  Measurement measurement;
  std::vector<std::vector<double>> seconds(variants.size());
  std::optional<uint64_t> expected;
  // One more entry than reps, because the charges of the warm-up round are kept and compared
  // although its time is dropped.
  measurement.charges.assign(variants.size(), std::vector<Charge>(static_cast<size_t>(reps) + 1));
  measurement.agrees.assign(variants.size(), true);
  // Round 0 warms caches and the allocator and is not timed; in it
  // unmetered runs first and sets the expected checksum.
  for (int round = 0; round <= reps; ++round) {
    // Rotate the order so no variant always runs first.
    for (size_t k = 0; k < variants.size(); ++k) {
      // With three variants, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1.
      // Results are stored under v and not k, so the rotation does not mix them up.
      const size_t v = (k + static_cast<size_t>(round)) % variants.size();
      const BenchWorkloads& build = *variants[v].workloads;
      // Must come before the meter is read, so that whatever it does to the counters is not
      // charged to the workload.
      build.prepare();
      const BenchMeter before = build.meter();
      // The clock is read inside the two meter readings, so the time covers the workload call and
      // not the metering bookkeeping around it.
      const double start = thread_cpu_seconds();
      const uint64_t checksum = workload.run(build);
      const double elapsed = thread_cpu_seconds() - start;
      measurement.charges[v][static_cast<size_t>(round)] = charged_between(before, build.meter());
      if (!expected) expected = checksum;
      // Only ever cleared, so one differing run marks the variant for good, even if later rounds
      // agree.
      if (checksum != *expected) measurement.agrees[v] = false;
      if (round != 0) seconds[v].push_back(elapsed);
    }
  }
  // Each list holds `reps` times, at least one, so min_element points to a real value.
  for (const std::vector<double>& runs : seconds)
    measurement.figures.push_back({median(runs), *std::min_element(runs.begin(), runs.end())});
  return measurement;
}

// Gives the position in the list as selected, or nullopt when the variant is not part of this run.
std::optional<size_t> find_variant(const std::vector<Variant>& variants, std::string_view name) {
  for (size_t v = 0; v < variants.size(); ++v)
    if (name == variants[v].name) return v;
  return std::nullopt;
}

// The block counters must leave fuel and signature as they are: every run of
// profiled charges exactly what the same round of metered did. A metered run
// that charged nothing would make the comparison empty, so it fails too.
bool profiled_charges_as_metered(const Workload& workload, const Measurement& measurement, size_t profiled,
                                 size_t metered) {
  // Both lists have one entry per round, warm-up included, so one index serves both.
  const std::vector<Charge>& expected = measurement.charges[metered];
  const std::vector<Charge>& actual = measurement.charges[profiled];
  for (size_t round = 0; round < expected.size(); ++round) {
    if (expected[round].fuel <= 0) {
      std::fprintf(stderr, "%s: metered charged %lld fuel in round %zu; the meter reads the wrong counters\n",
                   workload.name, static_cast<long long>(expected[round].fuel), round);
      // Stops at the first bad round; one message per workload is enough to fail the run.
      return false;
    }
    if (actual[round] != expected[round]) {
      std::fprintf(stderr,
                   "%s: profiled charges differ from metered in round %zu: fuel %lld (metered %lld), "
                   "signature moved by 0x%016llx (metered 0x%016llx)\n",
                   workload.name, round, static_cast<long long>(actual[round].fuel),
                   static_cast<long long>(expected[round].fuel),
                   static_cast<unsigned long long>(actual[round].signature),
                   static_cast<unsigned long long>(expected[round].signature));
      return false;
    }
  }
  return true;
}

// Geometric mean over the workloads of variant v's ratio to variant r.
Figures geomean_ratio(const std::vector<std::vector<Figures>>& figures, size_t v, size_t r) {
  // Sums logarithms and takes exp of their mean, the n-th root of the product. Ratios of 2 and 8
  // give 4, and a ratio of 2 with one of 0.5 gives 1, so equal gains and losses cancel out
  // whatever each workload's running time.
  double log_median = 0, log_best = 0;
  for (const std::vector<Figures>& workload : figures) {
    log_median += std::log(workload[v].median / workload[r].median);
    log_best += std::log(workload[v].best / workload[r].best);
  }
  const double n = static_cast<double>(figures.size());
  return {std::exp(log_median / n), std::exp(log_best / n)};
}

// figures[w][v]; variant 0 is the baseline of the /u ratios, `metered` (when
// it runs) of the /m ratios.
void print_table(const Options& options, const std::vector<Workload>& workloads, const std::vector<Variant>& variants,
                 const std::vector<std::vector<Figures>>& figures, std::optional<size_t> metered) {
  std::printf("thread CPU time of %d repetitions (variants interleaved), scale %.2f\n", options.reps, options.scale);
  std::printf("%-8s %-10s %10s %10s %9s %9s", "workload", "variant", "median ms", "best ms", "median/u", "best/u");
  if (metered) std::printf(" %9s %9s", "median/m", "best/m");
  std::printf("\n");
  for (size_t w = 0; w < workloads.size(); ++w) {
    // Ratios are taken within one workload, against its own unmetered row, so the baseline row
    // itself shows 1.000.
    const Figures& baseline = figures[w][0];
    for (size_t v = 0; v < variants.size(); ++v) {
      const Figures& f = figures[w][v];
      // The workload's name appears on its first row only; figures are held in seconds and printed
      // in milliseconds.
      std::printf("%-8s %-10s %10.3f %10.3f %9.3f %9.3f", v == 0 ? workloads[w].name : "", variants[v].name,
                  f.median * 1e3, f.best * 1e3, f.median / baseline.median, f.best / baseline.best);
      if (metered)
        std::printf(" %9.3f %9.3f", f.median / figures[w][*metered].median, f.best / figures[w][*metered].best);
      std::printf("\n");
    }
  }
  // Starts at 1 because unmetered against itself would be 1 throughout. With only the baseline
  // selected, no geomean rows are printed.
  for (size_t v = 1; v < variants.size(); ++v) {
    const Figures to_unmetered = geomean_ratio(figures, v, 0);
    std::printf("%-8s %-10s %10s %10s %9.3f %9.3f", v == 1 ? "geomean" : "", variants[v].name, "", "",
                to_unmetered.median, to_unmetered.best);
    if (metered) {
      const Figures to_metered = geomean_ratio(figures, v, *metered);
      std::printf(" %9.3f %9.3f", to_metered.median, to_metered.best);
    }
    std::printf("\n");
  }
}

// Profiled is measured against metered, so asking for it brings metered.
std::vector<std::string> with_profiled_reference(std::vector<std::string> names) {
  // An empty list passes through unchanged and still means all variants. Appending at the end is
  // fine, since select() restores the table's order.
  const bool profiled = std::find(names.begin(), names.end(), "profiled") != names.end();
  const bool metered = std::find(names.begin(), names.end(), "metered") != names.end();
  if (profiled && !metered) names.push_back("metered");
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  // Unmetered first: it is the baseline of every ratio.
  std::vector<Variant> built{{"unmetered", bench_workloads_plain()},
                             {"steps", bench_workloads_steps()},
                             {"commits", bench_workloads_commits()},
                             {"metered", bench_workloads_metered()},
                             {"coverage", bench_workloads_coverage()}};
#ifdef BENCH_PROFILED
  built.push_back({"profiled", bench_workloads_profiled()});  // a profiling tree's
#endif
  const std::vector<Variant> variants = select(built, with_profiled_reference(options.variants), "variant", 1);
  const std::optional<size_t> metered = find_variant(variants, "metered");
  const std::optional<size_t> profiled = find_variant(variants, "profiled");
  const Inputs in = make_inputs(options.scale);
  const std::vector<Workload> workloads = select(
      std::vector<Workload>{
          {"scan",
           [&](const BenchWorkloads& w) {
             return w.scan(in.database.data(), in.database.size() / in.dims, in.queries.data(),
                           in.queries.size() / in.dims, in.dims);
           }},
          {"sort", [&](const BenchWorkloads& w) { return w.sort(in.keys.data(), in.keys.size()); }},
          {"json", [&](const BenchWorkloads& w) { return w.parse(in.json.data(), in.json.size()); }},
      },
      options.workloads, "workload", 0);

  int status = 0;
  std::vector<std::vector<Figures>> figures;
  std::vector<int64_t> metered_fuel;
  for (const Workload& workload : workloads) {
    const Measurement measurement = measure(workload, variants, options.reps);
    figures.push_back(measurement.figures);
    for (size_t v = 0; v < variants.size(); ++v) {
      if (!measurement.agrees[v]) {
        std::fprintf(stderr, "%s: %s disagrees with unmetered\n", workload.name, variants[v].name);
        status = 1;
      }
    }
    if (profiled && !profiled_charges_as_metered(workload, measurement, *profiled, *metered)) status = 1;
    if (metered) metered_fuel.push_back(measurement.charges[*metered].back().fuel);
  }
  print_table(options, workloads, variants, figures, metered);
  if (profiled && status == 0) {
    std::printf("profiled charged the fuel and moved the signature exactly as metered on every run; fuel per run:");
    for (size_t w = 0; w < workloads.size(); ++w)
      std::printf(" %s %lld", workloads[w].name, static_cast<long long>(metered_fuel[w]));
    std::printf("\n");
  }
  return status;
}
