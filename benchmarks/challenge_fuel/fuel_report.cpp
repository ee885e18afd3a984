// Prints the fuel and heap bytes that the metered generation and evaluation
// charge, for a few tracks, on the substitute driver. Not a test: the figures
// depend on target and build. Its profiling build (challenge_fuel_profile)
// also writes the block counts of the run to the file --profile names.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "metering/counters.h"
#include "nuvex/driver/safe/core.hpp"
#include "nuvex/driver/safe/module.hpp"
#include "vector_search/evaluate.hpp"
#include "vector_search/generate.hpp"

namespace {

// Used as a printf format, not plain text: its one %s takes argv[0], so a literal percent sign
// added here has to be doubled.
constexpr const char* kUsage =
    "usage: %s [--num-queries N] [--device-memory-limit BYTES] [--profile FILE] [KERNEL_IMAGE]\n"
    "  Generates an instance of each track (num_queries 1, 10, 100 and 1000, or only N)\n"
    "  with the metered challenge code on the substitute driver, scores a solution of it,\n"
    "  and prints the fuel and heap bytes each step charged.\n"
    "  --num-queries N  only the track num_queries=N (1 to 100000)\n"
    "  --device-memory-limit BYTES  track device memory; an allocation past it ends the\n"
    "                   process with status 82\n"
    "  --profile FILE   (challenge_fuel_profile only) write the run's block counts to FILE\n"
    "                   at exit, and print the fuel budget they start from (INT64_MAX / 2),\n"
    "                   for fuel-profile check FILE --budget N\n"
    "  KERNEL_IMAGE     the kernel module (default: the substitute vector-search image)\n";

// Large enough never to overdraw; figures are differences of it.
constexpr int64_t kFuelBudget = INT64_MAX / 2;

// Snapshots both counters when it is constructed, so where a Meter is declared decides what it
// measures. Fuel counts down and memory usage counts up, hence the opposite subtractions: fuel
// going from 1000 to 940 gives charged() 60, bytes going from 500 to 580 give allocated() 80. Both
// methods read the live counters, so a later call also takes in whatever ran in between.
struct Meter {
  int64_t fuel_before = __fuel_remaining;
  int64_t total_before = __total_memory_usage;
  int64_t charged() const { return fuel_before - __fuel_remaining; }
  int64_t allocated() const { return __total_memory_usage - total_before; }
};

// What a run without arguments uses. A null profile means no profiling, and an empty limit leaves
// device memory tracking off.
struct Arguments {
  std::vector<uint32_t> tracks{1, 10, 100, 1000};
  const char* image = SUBSTITUTE_VECTOR_SEARCH_IMAGE;
  const char* profile = nullptr;
  std::optional<uint64_t> device_memory_limit;
};

// Accepts a whole decimal number from 1 to `most` and nothing else. from_chars skips no blanks and
// takes no sign for an unsigned type; "12x" stops before the end of the text, and a value past 64
// bits sets the error. With `most` 100000, "100000" passes while "0" and "100001" give nullopt.
std::optional<uint64_t> number_of(std::string_view text, uint64_t most) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > most) return std::nullopt;
  return value;
}

// Exits with the usage on a bad command line, or after --help.
Arguments parse_arguments(int argc, char** argv) {
  Arguments arguments;
  // Never returns, since std::exit ends the process; the code after each call relies on that when
  // it dereferences an optional or reads the next argument.
  const auto usage = [&](FILE* out, int status) {
    std::fprintf(out, kUsage, argv[0]);
    std::exit(status);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") usage(stdout, 0);
    const bool takes_value = arg == "--num-queries" || arg == "--profile" || arg == "--device-memory-limit";
    // Makes every argv[++i] below safe: an option that takes a value cannot be the last argument.
    if (takes_value && i + 1 == argc) usage(stderr, 2);
    if (arg == "--num-queries") {
      const std::optional<uint64_t> num_queries = number_of(argv[++i], 100000);
      if (!num_queries) usage(stderr, 2);
      // Replaces the whole default list. The cast loses nothing, as number_of has capped the value
      // at 100000.
      arguments.tracks = {static_cast<uint32_t>(*num_queries)};
    } else if (arg == "--device-memory-limit") {
      arguments.device_memory_limit = number_of(argv[++i], UINT64_MAX);
      if (!arguments.device_memory_limit) usage(stderr, 2);
    } else if (arg == "--profile") {
      arguments.profile = argv[++i];
    } else if (arg.starts_with("--")) {
      usage(stderr, 2);
    } else {
      // If several images are given, the last one wins.
      arguments.image = argv[i];
    }
  }
  return arguments;
}

// The profile runtime writes (appends) at exit to the file the variable
// names; emptied first, so it holds this run alone.
void start_profile(const char* path) {
#ifndef CHALLENGE_FUEL_PROFILE
  std::fprintf(stderr, "--profile: this build counts no blocks; run challenge_fuel_profile\n");
  std::exit(2);
#endif
  // Opening here also reports an unwritable path before any work is done, not at exit.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "--profile: cannot write %s: %s\n", path, std::strerror(errno));
    std::exit(2);
  }
  close(fd);
  // The final 1 overwrites a value inherited from the environment.
  setenv("METERING_PROFILE_FILE", path, 1);
  std::printf("block counts to %s at exit, from a fuel budget of %" PRId64 ": fuel-profile check %s --budget %" PRId64
              "\n", path, kFuelBudget, path, kFuelBudget);
  std::fflush(stdout);  // an end at the device-memory limit (_exit) flushes nothing
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  if (arguments.profile != nullptr) start_profile(arguments.profile);
  __fuel_remaining = kFuelBudget;

  auto context = nuvex::CudaContext::create(0);
  if (!context) return std::fprintf(stderr, "%s\n", context.error().to_string().c_str()), 1;
  // Comes before the module is loaded and any instance is generated, so the limit is already in
  // force for both.
  if (arguments.device_memory_limit) (*context)->enable_memory_tracking(*arguments.device_memory_limit);
  auto stream = nuvex::default_stream(*context);
  auto module = nuvex::load_module(*context, nuvex::Ptx::from_file(arguments.image));
  if (!module) return std::fprintf(stderr, "%s\n", module.error().to_string().c_str()), 1;

  std::printf("%12s %16s %16s %16s %16s\n", "num_queries", "generate fuel", "generate bytes",
              "evaluate fuel", "evaluate bytes");
  for (uint32_t num_queries : arguments.tracks) {
    const vector_search::Seed seed{};
    Meter generation;
    // The callee gets its own shares; the originals stay here for the evaluation and the next
    // track.
    auto challenge = vector_search::generate_instance(seed, vector_search::Track{num_queries},
                                                      module->clone(), stream.clone());
    // Read at once, before the evaluation can add to the same counters.
    const int64_t generate_fuel = generation.charged(), generate_bytes = generation.allocated();
    if (!challenge) return std::fprintf(stderr, "%s\n", challenge.error().message().c_str()), 1;

    vector_search::Solution solution;
    // One index per query, all 0. The resulting average is not printed; only its failure matters.
    solution.indexes.assign(num_queries, 0);
    // Declared after the solution is filled, so that allocation is not counted as evaluation.
    Meter evaluation;
    auto average = vector_search::evaluate_average_distance(*challenge, solution, module->clone(),
                                                            stream.clone());
    if (!average) return std::fprintf(stderr, "%s\n", average.error().message().c_str()), 1;
    std::printf("%12" PRIu32 " %16" PRId64 " %16" PRId64 " %16" PRId64 " %16" PRId64 "\n",
                num_queries, generate_fuel, generate_bytes, evaluation.charged(),
                evaluation.allocated());
  }
  return 0;
}
