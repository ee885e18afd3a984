// Prints the first-call cost of finding and binding cuBLAS (505 entry points)
// and cuBLASLt (44) against NVIDIA's libraries: the 12.6 and 13.0 wheels of
// the target. A first call is only first once per
// process, so each figure is the median over fresh child processes with
// only that library directory on LD_LIBRARY_PATH.
// Then, in one process, binding alone on an opened library and the cost of
// a call through a charged cuBLAS access function and an uncharged cuBLASLt
// one, each next to a call through the bare table pointer. Under qemu-user a
// guest cannot start the children itself: run them directly there, with the
// library directory on LD_LIBRARY_PATH: `--first cublas|cublaslt`, `--steady`.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process/run.hpp"
#include "nuvex/cublas/sys.hpp"
#include "nuvex/cublaslt/sys.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_us(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---- in the child ------------------------------------------------------

// The first use of one library in this process: search, dlopen, binding.
int measure_first(std::string_view which) {
  const auto start = Clock::now();
  if (which == "cublas") {
    (void)nuvex::cublas::sys::culib();
  } else {
    (void)nuvex::cublaslt::sys::culib();
  }
  std::printf("%.1f\n", elapsed_us(start, Clock::now()));
  return 0;
}

template <class Call>
double ns_per_call(Call&& call) {
  constexpr int iterations = 1'000'000;
  std::vector<double> rounds;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) call();
    rounds.push_back(elapsed_us(start, Clock::now()) * 1e3 / iterations);
  }
  return median(rounds);
}

template <class Bind>
double bind_us(void* handle, Bind&& bind) {
  std::vector<double> rounds;
  for (int round = 0; round < 31; ++round) {
    const auto start = Clock::now();
    bind(handle);
    rounds.push_back(elapsed_us(start, Clock::now()));
  }
  return median(rounds);
}

int measure_steady() {
  const auto& blas = nuvex::cublas::sys::culib();
  const auto& lt = nuvex::cublaslt::sys::culib();
  const double blas_bind = bind_us(blas.handle, [](void* h) { (void)nuvex::cublas::sys::from_library(h); });
  const double lt_bind = bind_us(lt.handle, [](void* h) { (void)nuvex::cublaslt::sys::from_library(h); });
  std::printf("  binding alone, library open:    cuBLAS %8.1f us (%.0f ns per entry), cuBLASLt %6.1f us\n",
              blas_bind, blas_bind * 1e3 / nuvex::cublas::sys::entry_count, lt_bind);

  auto* const direct_status = blas.cublasGetStatusString;
  const double direct = ns_per_call([&] { (void)direct_status(nuvex::cublas::CUBLAS_STATUS_SUCCESS); });
  const double charged =
      ns_per_call([&] { (void)nuvex::cublas::sys::cublasGetStatusString(nuvex::cublas::CUBLAS_STATUS_SUCCESS); });
  auto* const direct_version = lt.cublasLtGetVersion;
  const double lt_direct = ns_per_call([&] { (void)direct_version(); });
  const double lt_access = ns_per_call([&] { (void)nuvex::cublaslt::sys::cublasLtGetVersion(); });
  std::printf("  cublasGetStatusString: table pointer %6.2f ns, access fn (charged) %6.2f ns\n", direct, charged);
  std::printf("  cublasLtGetVersion:    table pointer %6.2f ns, access fn           %6.2f ns\n", lt_direct,
              lt_access);
  return 0;
}

// ---- in the parent ------------------------------------------------------

// The child's standard output, or nothing when it could not be started or
// failed (under qemu-user a guest cannot start another guest program).
std::optional<std::string> run_child(const std::string& dir, const std::vector<std::string>& child_args) {
  std::vector<std::string> args = {std::filesystem::read_symlink("/proc/self/exe").string()};
  args.insert(args.end(), child_args.begin(), child_args.end());
  child_process::Output child = child_process::run_with_library_path(args, dir);
  if (child.exit_status != 0 || child.out.empty()) return std::nullopt;
  return std::move(child.out);
}

std::optional<double> median_first_call(const std::string& dir, const char* which) {
  std::vector<double> runs;
  for (int run = 0; run < 7; ++run) {
    const auto out = run_child(dir, {"--first", which});
    if (!out) return std::nullopt;
    runs.push_back(std::atof(out->c_str()));
  }
  return median(runs);
}

void print_first_call(const char* label, std::optional<double> us) {
  if (us) {
    std::printf("  first %-9s call in a process: %10.1f us  median of 7 processes\n", label, *us);
  } else {
    std::printf("  first %-9s call in a process: no child process could be run\n", label);
  }
}

void report(const char* label, const std::string& dir) {
  if (!std::filesystem::exists(dir)) {
    std::printf("%s: %s not present, skipped\n", label, dir.c_str());
    return;
  }
  std::printf("%s (%s)\n", label, dir.c_str());
  // cuBLAS needs cuBLASLt, so its first call loads both libraries.
  print_first_call("cuBLAS", median_first_call(dir, "cublas"));
  print_first_call("cuBLASLt", median_first_call(dir, "cublaslt"));
  const auto steady = run_child(dir, {"--steady"});
  std::fputs(steady ? steady->c_str() : "  steady-state figures: no child process could be run\n", stdout);
  std::fflush(stdout);
}

constexpr const char* kUsage =
    "usage: blas_binding_benchmark\n"
    "Prints the first call's search and binding of cuBLAS and cuBLASLt against NVIDIA's 12.6 and\n"
    "13.0 wheels (median over child processes) and the cost of a call through their access\n"
    "functions against the bare table pointer.\n"
    "  --help  print this and exit\n"
    "The children's own modes (run them directly under qemu-user): --first cublas|cublaslt, --steady.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--first") return measure_first(argv[2]);
  if (argc == 2 && std::string_view(argv[1]) == "--steady") return measure_steady();
  if (argc == 2 && std::string_view(argv[1]) == "--help") return std::fputs(kUsage, stdout), 0;
  if (argc > 1) {
    std::fprintf(stderr, "blas_binding_benchmark: unknown argument '%s'\n%s", argv[1], kUsage);
    return 2;
  }
  report("cuBLAS 12.6 wheel", NUVEX_CUBLAS12_DIR);
  report("cuBLAS 13.0 wheel", NUVEX_CUBLAS13_DIR);
  return 0;
}
