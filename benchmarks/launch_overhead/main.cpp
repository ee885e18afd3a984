// Host cost per launch of an empty kernel: a bare cuLaunchKernel, a launch
// through LaunchArgs, and one on a fuel-check stream (launch plus the fuel
// check's lookup, three buffers, finalize launch and read-back), with a
// bare cuCtxGetCurrent + cuLaunchKernel pair (the calls any bound launch
// makes) beside them: the same kernel with the same arguments on the null
// stream. A round runs a short batch of each variant in every order of the
// variants, each batch from a drained queue, and the median round of each is
// compared. What a variant leaves behind outlasts a synchronise (launches
// after a fuel check cost several times more for a hundred or so), so in a
// fixed order the variant that comes next would pay for it: in every order,
// each variant follows each other one equally often.
// The driver's call log is off: it would add the same cost to every call.
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "control.h"
#include "nuvex/driver/safe/core.hpp"
#include "nuvex/driver/safe/launch.hpp"
#include "nuvex/driver/sys.hpp"

namespace {

// The launching thread's own CPU time: the host cost of a launch, without the
// time the stream's worker (running the kernels) takes the core from it.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static time_point now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  }
};
using Clock = ThreadCpuClock;
using namespace nuvex;

constexpr const char* kUsage =
    "usage: launch_overhead_benchmark [--launches N] [--rounds N]\n"
    "  --launches N  launches of a variant between two clock reads (default 16); a round\n"
    "                runs such a batch of each variant in every order of the variants,\n"
    "                each batch after a synchronise\n"
    "  --rounds N    timed rounds, after one warm-up round (default 15)\n"
    "  --help        print this and exit\n"
    "Run with LD_LIBRARY_PATH=<build>/substitute-driver, pinned to two cores (taskset -c N,M):\n"
    "the launching thread and the stream's worker.\n";

struct Options {
  int launches = 16;
  int rounds = 15;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "launch_overhead_benchmark: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

int positive_count(std::string_view option, const char* value) {
  char* end = nullptr;
  errno = 0;
  const long count = std::strtol(value, &end, 10);
  if (*value == '\0' || *end != '\0' || errno != 0 || count < 1 || count > 100000000)
    usage_error(std::string(option) + " needs a whole number of at least 1, not '" + value + "'");
  return static_cast<int>(count);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (arg != "--launches" && arg != "--rounds") usage_error("unknown argument '" + std::string(arg) + "'");
    if (i + 1 == argc) usage_error(std::string(arg) + " needs a value");
    (arg == "--launches" ? options.launches : options.rounds) = positive_count(arg, argv[++i]);
  }
  return options;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class T>
T must(DriverResult<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const int launches = options.launches, rounds = options.rounds;
  subdrv_call_log_enable(0);

  Share<CudaContext> context = must(CudaContext::create(0), "context");
  Share<CudaModule> module =
      must(load_module(context, Ptx::from_file(LAUNCH_OVERHEAD_TEST_IMAGE)), "module");
  CudaFunction empty = must(load_function(module, "empty_kernel"), "function");
  Share<CudaStream> plain = default_stream(context);
  Share<CudaStream> fuel_checked = fuel_check_stream(context);

  // The driver's own entry point, not through the layer's table.
  using LaunchKernel = decltype(sys::Lib::cuLaunchKernel);
  using GetCurrent = decltype(sys::Lib::cuCtxGetCurrent);
  auto bare_launch = reinterpret_cast<LaunchKernel>(dlsym(RTLD_DEFAULT, "cuLaunchKernel"));
  auto bare_get_current = reinterpret_cast<GetCurrent>(dlsym(RTLD_DEFAULT, "cuCtxGetCurrent"));
  if (bare_launch == nullptr || bare_get_current == nullptr) {
    std::fprintf(stderr, "driver entry points not found\n");
    return 1;
  }

  struct Variant {
    const char* name;
    std::function<bool()> launch_once;
    std::vector<double> ns_per_launch;
  };
  std::vector<Variant> variants = {
      {"bare cuLaunchKernel",
       [&] {
         return bare_launch(empty.function_handle, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr,
                            nullptr) == CUDA_SUCCESS;
       },
       {}},
      // The driver calls a launch must make: the binding check and the launch.
      {"bare, with binding check",
       [&] {
         CUcontext current = nullptr;
         return bare_get_current(&current) == CUDA_SUCCESS &&
                bare_launch(empty.function_handle, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr,
                            nullptr) == CUDA_SUCCESS;
       },
       {}},
      {"LaunchArgs",
       [&] { return prepare_launch(plain, empty).launch(LaunchConfig{}).has_value(); },
       {}},
      {"LaunchArgs, fuel check",
       [&] { return prepare_launch(fuel_checked, empty).launch(LaunchConfig{}).has_value(); },
       {}},
  };

  std::vector<size_t> order(variants.size());
  std::vector<Clock::duration> spent(variants.size());
  long long batches_per_round = 0;
  for (int round = 0; round <= rounds; ++round) {
    std::fill(spent.begin(), spent.end(), Clock::duration::zero());
    for (size_t v = 0; v < order.size(); ++v) order[v] = v;
    batches_per_round = 0;
    do {
      for (size_t v : order) {
        // Every batch starts from a drained queue.
        if (!context->synchronize()) {
          std::fprintf(stderr, "synchronize failed\n");
          return 1;
        }
        Clock::time_point start = Clock::now();
        for (int i = 0; i < launches; ++i) {
          if (!variants[v].launch_once()) {
            std::fprintf(stderr, "%s failed\n", variants[v].name);
            return 1;
          }
        }
        spent[v] += Clock::now() - start;
      }
      ++batches_per_round;
    } while (std::next_permutation(order.begin(), order.end()));
    if (round == 0) continue;  // warm-up
    for (size_t v = 0; v < variants.size(); ++v) {
      variants[v].ns_per_launch.push_back(std::chrono::duration<double, std::nano>(spent[v]).count() /
                                          static_cast<double>(batches_per_round * launches));
    }
  }

  const double bare = median(variants[0].ns_per_launch);
  std::printf(
      "host cost per launch of an empty kernel, substitute driver, median of %d rounds x %lld "
      "batches x %d launches\n",
      rounds, batches_per_round, launches);
  for (const Variant& variant : variants) {
    const double ns = median(variant.ns_per_launch);
    std::printf("  %-24s %9.0f ns   %6.2fx bare   (%+.0f ns)\n", variant.name, ns, ns / bare,
                ns - bare);
  }
  return 0;
}
