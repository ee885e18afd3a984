// Prints, for each driver library present, the cost of the first driver call
// (the 26-name search, dlopen and binding 437 entry points) and the cost of
// one call through an access function next to a call through the bare table
// pointer. Each library is measured in a child process of its own, since the
// loader reads LD_LIBRARY_PATH once at start-up.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"
#include "nuvex/driver/result.hpp"
#include "nuvex/driver/sys.hpp"

// Runs in two roles chosen by the command line. Started plainly, main walks a small table of
// drivers, skips those whose library file is absent and starts this same executable again for each
// of the others. The child, started with --measure and a label, takes all the timings and prints
// them itself. The parent sees only its exit status, which it adds up as failures.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ns(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::nano>(end - start).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. The list must not be empty. An
// even count gives the upper of the two middle values: {1, 2, 3, 4} gives 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

constexpr std::array<std::string_view, 2> driver_base_names{"cuda", "nvcuda"};

// One measured first call: the search and binding, then the library closed
// again so that the next round loads it afresh, as a new process would.
struct FirstCall {
  double search_ns, bind_ns;
};

FirstCall search_and_bind_once() {
  const auto start = Clock::now();
  // The opened library is declared before the table bound from it, so it is destroyed after it and
  // the table's pointers stay usable to the end of the function.
  nuvex::lib::OpenedLibrary opened = nuvex::lib::open_first_candidate(driver_base_names);
  const auto opened_at = Clock::now();
  const nuvex::sys::Lib lib = nuvex::sys::from_library(opened.get());
  const auto bound_at = Clock::now();
  // Reads the table only after the last timestamp, so this check adds nothing to either figure.
  if (lib.cuInit == nullptr) std::puts("unexpected null cuInit");
  return {elapsed_ns(start, opened_at), elapsed_ns(opened_at, bound_at)};
}

// Seven rounds and their median keep one disturbed round from moving the result. Each figure
// includes the loop's own cost, which is the same for both sides of a comparison. A round of
// 2,000,000 calls taking 4 ms gives 2 ns per call.
template <class Call>
double ns_per_call(Call&& call, int iterations) {
  std::vector<double> rounds;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) call();
    rounds.push_back(elapsed_ns(start, Clock::now()) / iterations);
  }
  return median(rounds);
}

int measure(const char* label) {
  const auto first_start = Clock::now();
  // Must stay the first use of the driver in this process: anything that called culib() earlier
  // would take the one-time work out of this figure.
  const nuvex::sys::Lib& lib = nuvex::sys::culib();
  const double true_first_ns = elapsed_ns(first_start, Clock::now());
  // Zeroed first, so if dladdr finds nothing the file name stays null and the heading prints "?"
  // instead.
  Dl_info info{};
  dladdr(reinterpret_cast<const void*>(lib.cuInit), &info);

  std::vector<double> search, bind;
  for (int round = 0; round < 31; ++round) {
    const FirstCall first = search_and_bind_once();
    search.push_back(first.search_ns);
    bind.push_back(first.bind_ns);
  }

  constexpr int iterations = 2'000'000;
  int version = 0;
  // Copied out of the table once, so the timed loop makes a bare indirect call without reading the
  // table each time.
  auto* const direct_entry = lib.cuDriverGetVersion;
  const double direct = ns_per_call([&] { direct_entry(&version); }, iterations);
  const double access = ns_per_call([&] { nuvex::sys::cuDriverGetVersion(&version); }, iterations);
  CUcontext context = nullptr;
  auto* const direct_get_current = lib.cuCtxGetCurrent;
  const double direct_ctx = ns_per_call([&] { direct_get_current(&context); }, iterations);
  const double wrapper_ctx = ns_per_call([&] { (void)nuvex::result::ctx::get_current(); }, iterations);

  std::printf("%s (%s)\n", label, info.dli_fname ? info.dli_fname : "?");
  std::printf("  first culib() in this process:        %10.1f us\n", true_first_ns / 1e3);
  std::printf("  search (dlopen of the candidates):    %10.1f us  median of %zu\n", median(search) / 1e3,
              search.size());
  // The per-entry figure divides by the fixed count 437, which has to follow the size of the bound
  // table. A median of 874 us would print 2000 ns per entry.
  std::printf("  binding 437 entry points (dlsym):     %10.1f us  median, %.0f ns per entry\n",
              median(bind) / 1e3, median(bind) / 437);
  std::printf("  cuDriverGetVersion via table pointer: %10.2f ns\n", direct);
  std::printf("  cuDriverGetVersion via access fn:     %10.2f ns  ratio %.2f\n", access, access / direct);
  std::printf("  cuCtxGetCurrent via table pointer:    %10.2f ns\n", direct_ctx);
  std::printf("  result::ctx::get_current():           %10.2f ns  ratio %.2f\n", wrapper_ctx,
              wrapper_ctx / direct_ctx);
  return 0;
}

// Returns the child's exit code, or 1 if it could not be started or was ended by a signal.
int run_child(const char* self, const char* label, const std::string& dir) {
  std::vector<std::string> env_storage = {"LD_LIBRARY_PATH=" + dir};
  for (char** e = environ; *e != nullptr; ++e) {
    // Drops the inherited setting (16 is the length of the prefix compared), so the child sees
    // exactly one LD_LIBRARY_PATH.
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env_storage.emplace_back(*e);
  }
  std::vector<char*> envp;
  // Pointers are taken only once env_storage is complete, since growing the vector could move the
  // strings they point into.
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string measure_flag = "--measure", label_arg = label, self_arg = self;
  char* argv[] = {self_arg.data(), measure_flag.data(), label_arg.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

constexpr const char* kUsage =
    "usage: nuvex_binding_benchmark\n"
    "Prints, for NVIDIA's stub driver (where -DNVIDIA_STUB_DRIVER_DIR names its folder) and the\n"
    "substitute driver, the first driver call's search and binding and the cost of a call through\n"
    "an access function against the bare table pointer, each driver in a child process.\n"
    "  --help  print this and exit\n";

}  // namespace

int main(int argc, char** argv) {
  // Tested first, because the argument check below would refuse the child's own command line.
  if (argc == 3 && std::string_view(argv[1]) == "--measure") return measure(argv[2]);
  if (argc == 2 && std::string_view(argv[1]) == "--help") return std::fputs(kUsage, stdout), 0;
  if (argc > 1) {
    std::fprintf(stderr, "nuvex_binding_benchmark: unknown argument '%s'\n%s", argv[1], kUsage);
    return 2;
  }
  const struct {
    const char* label;
    const char* dir;
    const char* file;
  } drivers[] = {
      {"NVIDIA stub library", NUVEX_STUB_DRIVER_DIR, "libcuda.so"},
      {"substitute driver", NUVEX_SUBSTITUTE_DRIVER_DIR, "libcuda.so.1"},
  };
  int failures = 0;
  for (const auto& driver : drivers) {
    if (*driver.dir == '\0') {
      std::printf("%s: no folder given (-DNVIDIA_STUB_DRIVER_DIR), skipped\n", driver.label);
      continue;
    }
    if (!std::filesystem::exists(std::filesystem::path(driver.dir) / driver.file)) {
      std::printf("%s: %s not present in %s, skipped\n", driver.label, driver.file, driver.dir);
      continue;
    }
    // Pushes out the parent's buffered lines before the child writes to the same output, which
    // keeps the report in order.
    std::fflush(stdout);
    // Comparing with 0 counts a failed child as one, whatever its exit code. Skipped drivers add
    // nothing.
    failures += run_child("/proc/self/exe", driver.label, driver.dir) != 0;
  }
  return failures;
}
