// Prints, for one of the auxiliary CUDA libraries as the loader finds it on
// LD_LIBRARY_PATH, the cost of the first call (the 13-name search, dlopen
// and binding every listed entry), then the search and the binding again
// while the library stays loaded, and for NVRTC the time to compile the
// vector-search kernels to PTX, round by round.
//   nuvex_library_binding_benchmark cudart|nvrtc|curand [compile rounds]
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"
#include "nuvex/curand/sys.hpp"
#include "nuvex/nvrtc/program.hpp"
#include "nuvex/nvrtc/sys.hpp"
#include "nuvex/runtime/sys.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a microsecond; callers that want milliseconds divide by 1e3.
double elapsed_us(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::micro>(end - start).count();
}

// Takes its vector by value, so the sort leaves the caller's values in round order. Needs at least
// one value. An odd count gives the true middle (31 values: index 15), an even count the upper of
// the two middle ones (4 values: index 2, the third smallest).
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The file the loader opened for a handle.
const char* file_of(void* handle) {
  link_map* map = nullptr;
  // The link map belongs to the loader, so the returned name is borrowed and must be used while
  // the library is still loaded.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return "?";
  return map->l_name;
}

// The first call in this process, then 31 rounds of search and binding with
// the library still loaded (the loader's part shrinks to a lookup).
template <class Lib>
void measure_binding(std::string_view base_name, const Lib& (*culib)(), Lib (*from_library)(void*),
                     std::size_t entry_count) {
  // This must be the first use of the library in the process, or the figure would not include the
  // initial load. That is why main measures one library per run.
  const auto first_start = Clock::now();
  const Lib& lib = culib();
  const double first_us = elapsed_us(first_start, Clock::now());
  const std::array<std::string_view, 1> base_names{base_name};
  std::vector<double> search, bind;
  for (int round = 0; round < 31; ++round) {
    const auto start = Clock::now();
    nuvex::lib::OpenedLibrary opened = nuvex::lib::open_first_candidate(base_names);
    // One stamp ends the search and starts the binding, so the two intervals share a boundary.
    const auto opened_at = Clock::now();
    const Lib again = from_library(opened.get());
    search.push_back(elapsed_us(start, opened_at));
    bind.push_back(elapsed_us(opened_at, Clock::now()));
    // A null handle is only reported; the round's times still count.
    if (again.handle == nullptr) std::puts("unexpected null handle");
  }
  // A string_view need not end in a null character, so its length is passed as the precision,
  // which printf expects as an int.
  std::printf("%.*s (%s)\n", static_cast<int>(base_name.size()), base_name.data(), file_of(lib.handle));
  std::printf("  first culib() in this process:     %10.1f us\n", first_us);
  std::printf("  search again (library loaded):     %10.1f us  median of %zu\n", median(search), search.size());
  std::printf("  binding %3zu entry points (dlsym):  %10.1f us  median, %.0f ns per entry\n", entry_count,
              median(bind), median(bind) * 1e3 / static_cast<double>(entry_count));
}

// Empty parts are dropped. For "-a||-b" split at '|', the parts end at 2, 3 and 6: "-a" is kept,
// the empty one at 3 is skipped, and "-b" runs to the end.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= text.size();) {
    // A missing separator gives npos, which min clamps to the text's size; start then becomes size
    // + 1 and ends the loop.
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The result is main's exit status: 1 at the first failing step, after printing its error,
// otherwise 0.
int measure_kernel_compile(int rounds) {
  std::ifstream in(NUVEX_KERNEL_SOURCE);
  std::ostringstream source;
  source << in.rdbuf();
  const std::vector<std::string> options = split(NUVEX_KERNEL_OPTIONS, '|');
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    // A new program each round makes every time cover creation, compilation and fetching the PTX;
    // reading the file and splitting the options stay outside the clock.
    auto program = nuvex::nvrtc::NvrtcProgram::create(source.str(), "vector_search_kernels.cu");
    if (!program) return std::printf("%s\n", program.error().to_string().c_str()), 1;
    if (auto compiled = program->compile(options); !compiled) {
      return std::printf("%s\n", compiled.error().to_string().c_str()), 1;
    }
    const auto ptx = program->ptx();
    if (!ptx) return std::printf("%s\n", ptx.error().to_string().c_str()), 1;
    times.push_back(elapsed_us(start, Clock::now()) / 1e3);
    std::printf("  compile of the challenge kernels, round %d: %8.1f ms (%zu bytes of PTX)\n", round + 1,
                times.back(), ptx->size());
  }
  std::printf("  compile of the challenge kernels: median %.1f ms, fastest %.1f ms\n", median(times),
              *std::min_element(times.begin(), times.end()));
  return 0;
}

constexpr const char* kUsage =
    "usage: nuvex_library_binding_benchmark cudart|nvrtc|curand [compile rounds]\n"
    "Prints the first call's search and binding of the library the loader finds on LD_LIBRARY_PATH,\n"
    "then the search and binding again with it loaded; for nvrtc also the compile time of the\n"
    "vector-search kernels over the given rounds (default 5).\n"
    "  --help  print this and exit\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view library = argc > 1 ? argv[1] : "";
  if (library == "--help") return std::fputs(kUsage, stdout), 0;
  if (library == "cudart") {
    // Lib is deduced from both functions, so they must come from the same sys namespace.
    measure_binding("cudart", nuvex::runtime::sys::culib, nuvex::runtime::sys::from_library,
                    nuvex::runtime::sys::entry_count);
    return 0;
  }
  if (library == "nvrtc") {
    // Runs before any program is created, so that the timed culib() call comes ahead of the
    // compile rounds.
    measure_binding("nvrtc", nuvex::nvrtc::sys::culib, nuvex::nvrtc::sys::from_library,
                    nuvex::nvrtc::sys::entry_count);
    return measure_kernel_compile(argc > 2 ? std::atoi(argv[2]) : 5);
  }
  if (library == "curand") {
    measure_binding("curand", nuvex::curand::sys::culib, nuvex::curand::sys::from_library,
                    nuvex::curand::sys::entry_count);
    return 0;
  }
  // The temporary string built for an unknown name lives until the whole fprintf call ends, so its
  // c_str() stays valid while printing. Status 2 marks a usage error, apart from the 1 of a failed
  // compile.
  std::fprintf(stderr, "nuvex_library_binding_benchmark: %s\n%s",
               library.empty() ? "which library? (cudart, nvrtc or curand)"
                               : ("unknown library '" + std::string(library) + "'").c_str(),
               kUsage);
  return 2;
}
