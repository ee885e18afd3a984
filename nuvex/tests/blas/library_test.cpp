// cuBLAS and cuBLASLt against NVIDIA's own libraries. Each ctest
// registration puts one release (the target's 12.6 wheel, or CUDA 13) and
// one driver (none, NVIDIA's stub, our substitute) on the library path, or
// no cuBLAS at all, picks the suites that fit and says what to expect:
//   NUVEX_EXPECTED_LIBRARY_DIR   where the search must find both libraries
//   NUVEX_EXPECTED_CUBLAS_MAJOR  "12" or "13"
// There is no GPU here, so creating a handle must fail with the library's
// own status, cleanly.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "lib.hpp"
#include "nuvex/cublas/result.hpp"
#include "nuvex/cublas/sys.hpp"
#include "nuvex/cublaslt/result.hpp"
#include "nuvex/cublaslt/sys.hpp"
#include "nuvex/layer_counters.hpp"
#include "test_support/charge.hpp"
#include "test_support/expected.hpp"
#include "test_support/library_discovery.hpp"
#include "test_support/panic_message.hpp"
#include "testing/nvidia_stub_driver.hpp"

namespace cublas = nuvex::cublas;
namespace cublaslt = nuvex::cublaslt;
using cublas::sys::entry_signature;
using test_support::Charge;
using test_support::charge_of;
using test_support::expected;
using test_support::panic_message;

namespace {

// The registrations against NVIDIA's stub run only where a toolkit has one.
[[maybe_unused]] const auto* const stub_driver_requirement =
    ::testing::AddGlobalTestEnvironment(new nvidia_stub_driver::RequiredWhenNamed);

// cuBLASLt first: cuBLAS needs it, and would otherwise have the loader hold
// it under a name of cuBLAS's choosing before our search asks for it.
TEST(BlasLibrary, SearchFindsBothByACandidateNameAndEveryListedEntryBinds) {
  const std::string dir = expected("NUVEX_EXPECTED_LIBRARY_DIR");
  test_support::expect_found_by_search_with_every_entry(cublaslt::sys::culib(), cublaslt::sys::entry_names,
                                                       {"cublasLt"}, dir);
  test_support::expect_found_by_search_with_every_entry(cublas::sys::culib(), cublas::sys::entry_names,
                                                       {"cublas"}, dir);
}

TEST(BlasLibrary, ReportsTheReleaseItWasFoundIn) {
  const std::string major = expected("NUVEX_EXPECTED_CUBLAS_MAJOR");
  auto version = cublas::result::get_property(cublas::MAJOR_VERSION);
  ASSERT_TRUE(version) << version.error().to_string();
  EXPECT_EQ(std::to_string(*version), major);
  EXPECT_EQ(std::to_string(cublaslt::result::get_version() / 10000), major);
}

TEST(BlasLibrary, SymbolicNamesAreTheLibrariesOwn) {
#define NUVEX_CHECK_NAME(name, value)                                                        \
  EXPECT_STREQ(cublas::sys::cublasGetStatusName(cublas::name), cublas::CublasError{cublas::name}.symbol().c_str()); \
  EXPECT_STREQ(cublaslt::sys::cublasLtGetStatusName(cublas::name), cublaslt::CublasLtError{cublas::name}.symbol().c_str());
  NUVEX_CUBLAS_STATUS_CODES(NUVEX_CHECK_NAME)
#undef NUVEX_CHECK_NAME
}

// Every call into cuBLAS is charged, the failed ones too; cuBLASLt never.
TEST(BlasWithoutGpu, HandlesFailWithTheLibrarysOwnStatus) {
  cublas::CublasResult<cublas::cublasHandle_t> handle;
  EXPECT_EQ(charge_of([&] { handle = cublas::result::create_handle(); }),
            (Charge{5, entry_signature("cublasCreate_v2")}));
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().code, cublas::CUBLAS_STATUS_NOT_INITIALIZED);
  std::string text;
  EXPECT_EQ(charge_of([&] { text = handle.error().to_string(); }), (Charge{0, 0}));
  EXPECT_EQ(text, "CublasError(CUBLAS_STATUS_NOT_INITIALIZED, \"" + handle.error().description() + "\")");

  cublaslt::CublasLtResult<cublaslt::cublasLtHandle_t> lt_handle;
  EXPECT_EQ(charge_of([&] {
              lt_handle = cublaslt::result::create_handle();
              text = lt_handle.error().to_string();
            }),
            (Charge{0, 0}));
  EXPECT_EQ(lt_handle.error().code, cublas::CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(text, "CublasLtError(CUBLAS_STATUS_NOT_INITIALIZED, \"" + handle.error().description() + "\")");
  // Asking again fails the same way: nothing is left half set up.
  EXPECT_EQ(cublas::result::create_handle().error(), handle.error());
  EXPECT_EQ(cublaslt::result::create_handle().error(), lt_handle.error());
}

// cuBLASLt's descriptors live in host memory: they are made and dropped
// without a GPU, and a heuristic query without a handle is refused.
TEST(BlasWithoutGpu, CublasLtDescriptorsAreMadeWithoutAGpu) {
  auto desc = cublaslt::result::create_matmul_desc(cublas::CUBLAS_COMPUTE_32F, cublas::CUDA_R_32F);
  ASSERT_TRUE(desc) << desc.error().to_string();
  auto layout = cublaslt::result::create_matrix_layout(cublas::CUDA_R_32F, 4, 3, 4);
  ASSERT_TRUE(layout) << layout.error().to_string();
  auto preference = cublaslt::result::create_matmul_preference();
  ASSERT_TRUE(preference) << preference.error().to_string();
  const std::uint64_t workspace_bytes = 4u << 20;
  EXPECT_TRUE(cublaslt::result::set_matmul_preference_attribute(
      *preference, cublaslt::CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &workspace_bytes, sizeof workspace_bytes));
  auto heuristic =
      cublaslt::result::matmul_algo_get_heuristic(nullptr, *desc, *layout, *layout, *layout, *layout, *preference);
  ASSERT_FALSE(heuristic);
  // 12.6 calls a null handle an invalid value, 13 an uninitialised library.
  EXPECT_TRUE(heuristic.error().code == cublas::CUBLAS_STATUS_INVALID_VALUE ||
              heuristic.error().code == cublas::CUBLAS_STATUS_NOT_INITIALIZED)
      << heuristic.error().to_string();
  EXPECT_TRUE(cublaslt::result::destroy_matmul_preference(*preference));
  EXPECT_TRUE(cublaslt::result::destroy_matrix_layout(*layout));
  EXPECT_TRUE(cublaslt::result::destroy_matmul_desc(*desc));
}

std::string no_library_message(const char* base_name) {
  std::string message = std::string("Unable to dynamically load the \"") + base_name +
                        "\" shared library - searched for library names: [";
  const auto names = nuvex::lib::get_lib_name_candidates(base_name);
  for (std::size_t i = 0; i < names.size(); ++i) message += (i ? ", \"" : "\"") + names[i] + "\"";
  return message +
         "]. Ensure that `LD_LIBRARY_PATH` has the correct path to the installed library. If the shared library is "
         "present on the system under a different name than one of those listed above, please open a GitHub issue.";
}

// Logging an error must not change the metering, nor need the library: the
// text forms of both libraries' errors are made without calling either.
TEST(BlasWithoutLibrary, TextFormsChargeNothingAndNeedNoLibrary) {
  struct Case {
    cublas::cublasStatus_t code;
    const char* text;
  };
  const Case cases[] = {
      {cublas::CUBLAS_STATUS_NOT_INITIALIZED,
       "(CUBLAS_STATUS_NOT_INITIALIZED, \"cuBLAS was not set up (no handle, or CUDA could not be initialised)\")"},
      {cublas::CUBLAS_STATUS_ALLOC_FAILED, "(CUBLAS_STATUS_ALLOC_FAILED, \"cuBLAS could not allocate the memory it needs\")"},
      {cublas::CUBLAS_STATUS_LICENSE_ERROR,
       "(CUBLAS_STATUS_LICENSE_ERROR, \"the feature needs a license that was not found\")"},
      {static_cast<cublas::cublasStatus_t>(42), "(cublasStatus_t(42), \"unknown cuBLAS status\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string blas_text, lt_text;
    EXPECT_EQ(charge_of([&] {
                EXPECT_EQ(panic_message([&] { blas_text = cublas::CublasError{c.code}.to_string(); }), "no panic");
                EXPECT_EQ(panic_message([&] { lt_text = cublaslt::CublasLtError{c.code}.to_string(); }), "no panic");
              }),
              (Charge{0, 0}));
    EXPECT_EQ(blas_text, std::string("CublasError") + c.text);
    EXPECT_EQ(lt_text, std::string("CublasLtError") + c.text);
  }
#define NUVEX_CHECK_DESCRIBED(name, value) \
  EXPECT_NE(cublas::CublasError{cublas::name}.description(), "unknown cuBLAS status") << #name;
  NUVEX_CUBLAS_STATUS_CODES(NUVEX_CHECK_DESCRIBED)
#undef NUVEX_CHECK_DESCRIBED
}

TEST(BlasWithoutLibrary, SearchPanicsNamingAll13Candidates) {
  EXPECT_EQ(panic_message([] { (void)cublas::sys::culib(); }), no_library_message("cublas"));
  EXPECT_EQ(panic_message([] { (void)cublaslt::sys::culib(); }), no_library_message("cublasLt"));
}

// The charge comes before the search, so it is made even when the search
// then panics: 5 * m * n * k for sgemm on the sign-extended sizes, wrapping,
// the constant mixed in each time; 5 for any other entry point.
TEST(BlasWithoutLibrary, CallsAreChargedBeforeTheLibraryIsLookedFor) {
  constexpr std::uint64_t sgemm = entry_signature("cublasSgemm_v2");
  const float one = 1.0f;
  struct Case {
    int m, n, k;
    std::uint64_t fuel;
  };
  const Case cases[] = {
      {0, 5, 7, 0},  // no fuel, the constant still mixed
      {7, 0, -9, 0},
      {2, 3, 4, 120},
      {-1, 2, 3, 18446744073709551586u},
      {2147483647, 2147483647, 2, 9223371993905102858u},
      {-2147483648, -2147483648, -2147483648, 0},
      {-2147483648, -1, 1, 10737418240u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << " x " << c.k);
    std::string panic;
    EXPECT_EQ(charge_of([&] {
                panic = panic_message([&] {
                  (void)cublas::sys::cublasSgemm_v2(nullptr, cublas::CUBLAS_OP_N, cublas::CUBLAS_OP_N, c.m, c.n,
                                                    c.k, &one, nullptr, 1, nullptr, 1, &one, nullptr, 1);
                });
              }),
              (Charge{c.fuel, sgemm}));
    EXPECT_EQ(panic, no_library_message("cublas"));
  }
  EXPECT_EQ(charge_of([] { (void)panic_message([] { (void)cublas::result::get_property(cublas::PATCH_LEVEL); }); }),
            (Charge{5, entry_signature("cublasGetProperty")}));
  EXPECT_EQ(charge_of([] { (void)panic_message([] { (void)cublaslt::result::get_version(); }); }), (Charge{0, 0}));

  // Taking the fuel resets it; the signature only accumulates.
  (void)panic_message([] { (void)cublas::result::create_handle(); });
  const std::uint64_t signature = __nuvex_runtime_signature;
  EXPECT_EQ(nuvex::layer_counters::take_fuel_used(), 5u);
  EXPECT_EQ(nuvex::layer_counters::take_fuel_used(), 0u);
  EXPECT_EQ(__nuvex_runtime_signature, signature);
}

}  // namespace
