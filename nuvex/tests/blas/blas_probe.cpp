// Runs the steps named on its command line in one process and prints one
// line per step; the tests start it with the library path of their case.
//   bind-cublas | bind-cublaslt   bound <file> nulls=<n>
//   create | lt-create            handle creation: ok, or the error's text
//   sgemm M N K                   cublasSgemm_v2 on a null handle: its status
//   version                       cublasGetProperty and cublasLtGetVersion
//   fuel                          fuel taken and the signature so far
// A panic prints "panic <message>" and the probe goes on with the next step.
#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nuvex/cublas/result.hpp"
#include "nuvex/cublas/sys.hpp"
#include "nuvex/cublaslt/result.hpp"
#include "nuvex/cublaslt/sys.hpp"
#include "nuvex/driver/rtsig.hpp"
#include "runtime/panic.hpp"

namespace {

// The table is the handle followed by its entries, all pointer-sized.
template <class Lib>
void print_bound(const Lib& lib, std::size_t entry_count) {
  auto* const* entries = reinterpret_cast<void* const*>(&lib.handle + 1);
  std::size_t nulls = 0;
  for (std::size_t i = 0; i < entry_count; ++i) nulls += entries[i] == nullptr;
  Dl_info info{};
  dladdr(entries[0], &info);
  std::printf("bound %s nulls=%zu\n", info.dli_fname ? info.dli_fname : "?", nulls);
}

template <class Result>
void print_created(const char* step, const Result& created) {
  if (created) {
    std::printf("%s ok\n", step);
  } else {
    std::printf("%s %s\n", step, created.error().to_string().c_str());
  }
}

int run_step(char** argv, int i) {
  const std::string_view step = argv[i];
  if (step == "bind-cublas") {
    print_bound(nuvex::cublas::sys::culib(), nuvex::cublas::sys::cublas_entry_count);
  } else if (step == "bind-cublaslt") {
    print_bound(nuvex::cublaslt::sys::culib(), nuvex::cublaslt::sys::cublaslt_entry_count);
  } else if (step == "create") {
    auto created = nuvex::cublas::result::create_handle();
    const std::uint64_t fuel = nuvex::rtsig::take_fuel_used();  // before the text form's own call
    print_created("create", created);
    std::printf("create fuel %" PRIu64 "\n", fuel);
    if (created) (void)nuvex::cublas::result::destroy_handle(*created);
  } else if (step == "lt-create") {
    auto created = nuvex::cublaslt::result::create_handle();
    print_created("lt-create", created);
    if (created) (void)nuvex::cublaslt::result::destroy_handle(*created);
  } else if (step == "sgemm") {
    const int m = std::atoi(argv[i + 1]), n = std::atoi(argv[i + 2]), k = std::atoi(argv[i + 3]);
    const float one = 1.0f;
    std::printf("sgemm %d\n", static_cast<int>(nuvex::cublas::sys::cublasSgemm_v2(
                                  nullptr, nuvex::cublas::CUBLAS_OP_N, nuvex::cublas::CUBLAS_OP_N, m, n, k, &one,
                                  nullptr, 1, nullptr, 1, &one, nullptr, 1)));
    return 3;
  } else if (step == "version") {
    auto major = nuvex::cublas::result::get_property(nuvex::cublas::MAJOR_VERSION);
    std::printf("version cublas major %d cublasLt %zu\n", major ? *major : -1,
                nuvex::cublaslt::result::get_version());
  } else if (step == "fuel") {
    const std::uint64_t fuel = nuvex::rtsig::take_fuel_used();
    std::printf("fuel %" PRIu64 " signature %016" PRIx64 "\n", fuel, __nuvex_runtime_signature);
  } else {
    std::printf("unknown step %s\n", argv[i]);
    std::exit(2);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    int consumed = 0;
    try {
      consumed = run_step(argv, i);
    } catch (const rt::Panic& panic) {
      std::printf("panic %s\n", panic.message().c_str());
      if (std::string_view(argv[i]) == "sgemm") consumed = 3;
    }
    i += consumed;
    std::fflush(stdout);
  }
  return 0;
}
