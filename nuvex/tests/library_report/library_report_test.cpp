// What each bound library reports about itself (the file the search bound,
// the library's own version), and the runtime wrapper that fills a struct of
// CUDA 12's layout refusing a runtime of another major version. Each ctest
// registration puts one set of libraries on the path and says what to expect:
//   NUVEX_EXPECTED_<FAMILY>_FILE     the path the family must be bound from
//   NUVEX_EXPECTED_<FAMILY>_VERSION  its version, "major.minor.patch"
// A family without them is not on this registration's path and is skipped
// only when NUVEX_ABSENT_FAMILIES names it.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <string>

#include "fake_cudart/control.h"
#include "nuvex/bound_library_report.hpp"
#include "nuvex/cublas/result.hpp"
#include "nuvex/cublaslt/result.hpp"
#include "nuvex/curand/result.hpp"
#include "nuvex/driver/result.hpp"
#include "nuvex/layer_counters.hpp"
#include "nuvex/nvrtc/result.hpp"
#include "nuvex/runtime/result.hpp"
#include "nuvex/runtime/sys.hpp"

namespace {

using Report = std::expected<nuvex::BoundLibrary, std::string>;

template <class Error>
Report as_report(const std::expected<nuvex::BoundLibrary, Error>& result) {
  if (!result) return std::unexpected(result.error().to_string());
  return *result;
}

std::string environment(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  return value != nullptr ? value : "";
}

struct Family {
  const char* name;  // as the environment spells it
  std::function<Report()> report;
};

TEST(BoundLibraryReport, EveryFamilyNamesTheFileItBoundAndItsOwnVersion) {
  const Family families[] = {
      {"DRIVER", [] { return as_report(nuvex::result::bound_library()); }},
      {"RUNTIME", [] { return as_report(nuvex::runtime::result::bound_library()); }},
      {"NVRTC", [] { return as_report(nuvex::nvrtc::result::bound_library()); }},
      {"CUBLAS", [] { return as_report(nuvex::cublas::result::bound_library()); }},
      {"CUBLASLT", [] { return Report(nuvex::cublaslt::result::bound_library()); }},
      {"CURAND", [] { return as_report(nuvex::curand::result::bound_library()); }},
  };
  const std::string absent = "," + environment("NUVEX_ABSENT_FAMILIES") + ",";
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    const std::string prefix = std::string("NUVEX_EXPECTED_") + family.name;
    if (absent.find(std::string(",") + family.name + ",") != std::string::npos) continue;
    const std::string file = environment(prefix + "_FILE");
    ASSERT_FALSE(file.empty()) << prefix << "_FILE is not set by the test's registration";
    const Report report = family.report();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->file, file);
    EXPECT_EQ(report->version.to_string(), environment(prefix + "_VERSION"));
  }
}

// The version query is the layer's bookkeeping: it must not show in what the
// host meters, though every other cuBLAS call charges.
TEST(BoundLibraryReport, CublasReportChargesNothing) {
  ASSERT_TRUE(nuvex::cublas::result::bound_library());  // bound, so the next call only asks
  const std::uint64_t fuel = __nuvex_fuel_used;
  const std::uint64_t signature = __nuvex_runtime_signature;
  ASSERT_TRUE(nuvex::cublas::result::bound_library());
  EXPECT_EQ(__nuvex_fuel_used, fuel);
  EXPECT_EQ(__nuvex_runtime_signature, signature);
}

// Against the fake runtime (NUVEX_FAKE_RUNTIME set), whose version the test
// sets: the wrapper reaches the runtime only when its major version is the
// one the struct's layout was written for.
TEST(RuntimeLayoutRelease, PointerAttributesReachOnlyARuntimeOfCuda12) {
  if (environment("NUVEX_FAKE_RUNTIME").empty()) GTEST_SKIP() << "needs the fake runtime";
  void* handle = nuvex::runtime::sys::culib().handle;
  auto* set_version = reinterpret_cast<decltype(fake_cudart_set_version)*>(dlsym(handle, "fake_cudart_set_version"));
  auto* call_count = reinterpret_cast<decltype(fake_cudart_call_count)*>(dlsym(handle, "fake_cudart_call_count"));
  ASSERT_NE(set_version, nullptr);
  ASSERT_NE(call_count, nullptr);
  struct Case {
    int version;
    bool reaches_runtime;
  };
  int probe = 0;
  for (const Case c : {Case{12060, true}, Case{12090, true}, Case{13000, false}, Case{13020, false},
                       Case{11080, false}}) {
    SCOPED_TRACE(c.version);
    set_version(c.version);
    const std::size_t calls = call_count("cudaPointerGetAttributes");
    const auto attributes = nuvex::runtime::result::pointer_get_attributes(&probe);
    EXPECT_EQ(call_count("cudaPointerGetAttributes") - calls, c.reaches_runtime ? 1u : 0u);
    if (c.reaches_runtime) {
      ASSERT_TRUE(attributes) << attributes.error().to_string();
      EXPECT_EQ(attributes->type, nuvex::runtime::cudaMemoryTypeDevice);
      EXPECT_EQ(attributes->device, 3);
      EXPECT_EQ(attributes->device_pointer, &probe);
      EXPECT_EQ(attributes->host_pointer, nullptr);
    } else {
      ASSERT_FALSE(attributes);
      EXPECT_EQ(attributes.error().symbol(), "cudaErrorNotSupported");
    }
  }
  set_version(12080);
}

}  // namespace
