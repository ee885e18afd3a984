// The runtime API binding against NVIDIA's own runtime library. Each ctest
// registration puts one runtime (CUDA 12.6 or 13) and one driver (none,
// NVIDIA's stub, our substitute) on the library path and says what to
// expect in the environment:
//   NUVEX_EXPECTED_LIBRARY_DIR      where the search must find the runtime
//   NUVEX_EXPECTED_RUNTIME_VERSION  "12.6" or "13.0"
//   NUVEX_EXPECTED_DEVICE_STATUS    the status device queries fail with
// There is no GPU here, so every device query must fail, cleanly.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "nuvex/runtime/device.hpp"
#include "nuvex/runtime/result.hpp"
#include "nuvex/runtime/sys.hpp"
#include "test_support/expected.hpp"
#include "test_support/library_discovery.hpp"
#include "testing/nvidia_stub_driver.hpp"

namespace runtime = nuvex::runtime;
namespace sys = nuvex::runtime::sys;
using test_support::expected;

namespace {

// The registrations against NVIDIA's stub run only where a toolkit has one.
[[maybe_unused]] const auto* const stub_driver_requirement =
    ::testing::AddGlobalTestEnvironment(new nvidia_stub_driver::RequiredWhenNamed);

TEST(RuntimeApiLibrary, SearchFindsItByACandidateNameAndEveryListedEntryBinds) {
  test_support::expect_found_by_search_with_every_entry(sys::culib(), sys::entry_names, {"cudart"},
                                                       expected("NUVEX_EXPECTED_LIBRARY_DIR"));
}

TEST(RuntimeApiLibrary, ReportsItsOwnVersionAndNoDriverVersion) {
  const auto version = runtime::runtime_version();
  ASSERT_TRUE(version) << version.error().to_string();
  EXPECT_EQ(version->to_string(), expected("NUVEX_EXPECTED_RUNTIME_VERSION"));
  // Neither our substitute nor NVIDIA's stub is a driver the runtime accepts.
  const auto driver = runtime::driver_version();
  ASSERT_TRUE(driver) << driver.error().to_string();
  EXPECT_EQ(*driver, (runtime::CudaVersion{0, 0}));
}

TEST(RuntimeApiWithoutGpu, DeviceQueriesFailWithTheRuntimesOwnStatus) {
  const std::string status = expected("NUVEX_EXPECTED_DEVICE_STATUS");
  const auto count = runtime::device_count();
  ASSERT_FALSE(count) << "devices: " << *count;
  const runtime::RuntimeApiError error = count.error();
  EXPECT_EQ(error.symbol(), status);
  EXPECT_EQ(error.to_string(), "RuntimeApiError(" + status + ", \"" + sys::cudaGetErrorString(error.code) + "\")");
  // Asking again, and asking otherwise, fails the same way: nothing is left half set up.
  EXPECT_EQ(runtime::device_count().error(), error);
  EXPECT_EQ(runtime::device_properties(0).error(), error);
  EXPECT_EQ(runtime::result::mem_get_info().error(), error);
  EXPECT_EQ(runtime::result::device::synchronize().error(), error);
}

// The wrapper fills CUDA 12's layout of cudaPointerAttributes: NVIDIA's 12.6
// runtime is asked (and fails without a GPU, with its own status), CUDA 13's
// is not asked at all.
TEST(RuntimeApiWithoutGpu, PointerAttributesReachOnlyARuntimeOfTheLayoutsRelease) {
  const std::string version = expected("NUVEX_EXPECTED_RUNTIME_VERSION");
  int probe = 0;
  const auto attributes = runtime::result::pointer_get_attributes(&probe);
  ASSERT_FALSE(attributes) << "attributes of a host address without a GPU";
  EXPECT_EQ(attributes.error().symbol(),
            version.starts_with("12.") ? expected("NUVEX_EXPECTED_DEVICE_STATUS") : "cudaErrorNotSupported");
}

// The codes of the release found are named as it names them, those that
// only CUDA 13 has too (226 and 721 on a 13 runtime).
TEST(RuntimeApiError, SymbolicNamesAreTheLibrarysOwn) {
  const auto version = runtime::runtime_version();
  ASSERT_TRUE(version) << version.error().to_string();
  const bool cuda13 = version->major >= 13;
#define NUVEX_CHECK_NAME(name, value)                                                        \
  if (runtime::name != runtime::cudaSuccess) {                                               \
    EXPECT_STREQ(sys::cudaGetErrorName(runtime::name), runtime::RuntimeApiError{runtime::name}.symbol().c_str()); \
  }
#define NUVEX_CHECK_NAME_SINCE_13(name, value) \
  if (cuda13) NUVEX_CHECK_NAME(name, value)
  NUVEX_CUDA_ERROR_CODES_BY_RELEASE(NUVEX_CHECK_NAME, NUVEX_CHECK_NAME_SINCE_13)
#undef NUVEX_CHECK_NAME_SINCE_13
#undef NUVEX_CHECK_NAME
  EXPECT_EQ(runtime::RuntimeApiError{static_cast<runtime::cudaError_t>(226)}.symbol(), "cudaErrorContained");
  EXPECT_EQ(runtime::RuntimeApiError{static_cast<runtime::cudaError_t>(721)}.symbol(), "cudaErrorTensorMemoryLeak");
}

TEST(RuntimeApiError, ACodeOutsideTheEnumerationIsNamedByItsValue) {
  const runtime::RuntimeApiError error{static_cast<runtime::cudaError_t>(4242)};
  EXPECT_EQ(error.to_string(),
            std::string("RuntimeApiError(cudaError_t(4242), \"") + sys::cudaGetErrorString(error.code) + "\")");
}

}  // namespace
