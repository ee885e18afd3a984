// cuBLAS and cuBLASLt against NVIDIA's libraries, each case in a process of
// its own that sees only the case's library directories: the 12.6 wheel of
// the target, the CUDA 13 toolkit (x86_64), none at all; with no driver,
// NVIDIA's stub driver (x86_64) or the substitute driver. There is no GPU, so
// creating a handle must fail with the library's own status, without a crash.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib.hpp"
#include "nuvex/cublas/sys.hpp"
#include "probe_runner.hpp"

namespace {

namespace fs = std::filesystem;
using nuvex::cublas::sys::entry_signature;
using nuvex::testing::ProbeOutput;
using nuvex::testing::run_probe;

const std::string wheel_dir = NUVEX_CUBLAS_WHEEL_DIR;      // the target's 12.6 wheel
const std::string toolkit_dir = NUVEX_CUBLAS_TOOLKIT_DIR;  // CUDA 13, x86_64 only
const std::string stub_driver = NUVEX_STUB_DRIVER;          // x86_64 only
const std::string substitute_dir = NUVEX_SUBSTITUTE_DRIVER_DIR;

std::string no_library_message(const std::string& base) {
  std::string message = "Unable to dynamically load the \"" + base + "\" shared library - searched for library names: [";
  const auto names = nuvex::lib::get_lib_name_candidates(base);
  for (std::size_t i = 0; i < names.size(); ++i) message += (i ? ", \"" : "\"") + names[i] + "\"";
  return message +
         "]. Ensure that `LD_LIBRARY_PATH` has the correct path to the installed library. If the shared library is "
         "present on the system under a different name than one of those listed above, please open a GitHub issue.";
}

std::string fuel_line(std::uint64_t fuel, std::uint64_t signature) {
  char line[64];
  std::snprintf(line, sizeof line, "fuel %" PRIu64 " signature %016" PRIx64, fuel, signature);
  return line;
}

std::string joined(const ProbeOutput& probe) {
  std::string text;
  for (const auto& line : probe.lines) text += line + "\n";
  return text;
}

constexpr std::uint64_t create_signature = entry_signature("cublasCreate_v2");
constexpr std::uint64_t status_string_signature = entry_signature("cublasGetStatusString");
constexpr std::uint64_t property_signature = entry_signature("cublasGetProperty");
constexpr std::uint64_t sgemm_signature = entry_signature("cublasSgemm_v2");

const std::string not_initialized_text =
    "CUBLAS_STATUS_NOT_INITIALIZED, \"the library was not initialized\")";

// Binds both libraries from `dir`, and without a driver creates handles.
// cuBLAS needs cuBLASLt, so the loader already holds it under the name
// cuBLAS asked for when our search opens cuBLASLt.
void expect_binds_and_fails_without_driver(const std::string& dir, const std::string& cublas_file,
                                           const std::string& cublaslt_file, const std::string& version_prefix) {
  const ProbeOutput probe =
      run_probe({dir}, {"bind-cublas", "bind-cublaslt", "create", "lt-create", "version", "fuel"});
  ASSERT_EQ(probe.exit_status, 0);
  ASSERT_EQ(probe.lines.size(), 7u) << joined(probe);
  EXPECT_EQ(probe.lines[0], "bound " + dir + "/" + cublas_file + " nulls=0");
  EXPECT_EQ(probe.lines[1], "bound " + dir + "/" + cublaslt_file + " nulls=0");
  EXPECT_EQ(probe.lines[2], "create CublasError(" + not_initialized_text);
  EXPECT_EQ(probe.lines[3], "create fuel 5");
  EXPECT_EQ(probe.lines[4], "lt-create CublasLtError(" + not_initialized_text);
  EXPECT_TRUE(probe.lines[5].starts_with(version_prefix)) << probe.lines[5];
  // The text form's description and the version query, 5 each; cuBLASLt nothing.
  EXPECT_EQ(probe.lines[6], fuel_line(10, create_signature ^ status_string_signature ^ property_signature));
}

TEST(BlasLibraries, Wheel126BindsAllEntryPointsAndFailsWithoutADriver) {
  expect_binds_and_fails_without_driver(wheel_dir, "libcublas.so.12", "libcublasLt.so.12",
                                        "version cublas major 12 cublasLt 1206");
}

TEST(BlasLibraries, Toolkit13BindsAllEntryPointsAndFailsWithoutADriver) {
  if (toolkit_dir.empty()) GTEST_SKIP() << "the CUDA 13 toolkit's libraries are x86_64 only";
  expect_binds_and_fails_without_driver(toolkit_dir, "libcublas.so", "libcublasLt.so.13",
                                        "version cublas major 13 cublasLt 130");
}

// With a driver but no GPU, cuBLAS gives up with its own status.
TEST(BlasLibraries, HandlesFailWithTheLibrarysStatusOnDriversWithoutAGpu) {
  std::vector<std::string> driver_dirs = {substitute_dir};
  std::string stub_dir = (fs::temp_directory_path() / "nuvex-blas-stub-XXXXXX").string();
  if (!stub_driver.empty()) {
    ASSERT_NE(mkdtemp(stub_dir.data()), nullptr);
    fs::create_symlink(stub_driver, fs::path(stub_dir) / "libcuda.so.1");  // the name cuBLAS opens
    driver_dirs.push_back(stub_dir);
  }
  for (const std::string& driver_dir : driver_dirs) {
    const ProbeOutput probe = run_probe({driver_dir, wheel_dir}, {"create", "lt-create", "fuel"});
    EXPECT_EQ(probe.exit_status, 0) << driver_dir;
    ASSERT_EQ(probe.lines.size(), 4u) << driver_dir << "\n" << joined(probe);
    EXPECT_EQ(probe.lines[0], "create CublasError(" + not_initialized_text) << driver_dir;
    EXPECT_EQ(probe.lines[1], "create fuel 5");
    EXPECT_EQ(probe.lines[2], "lt-create CublasLtError(" + not_initialized_text) << driver_dir;
    EXPECT_EQ(probe.lines[3], fuel_line(5, create_signature ^ status_string_signature));
  }
  if (!stub_driver.empty()) fs::remove_all(stub_dir);
}

// Every call is charged before the library is looked for, so also when the
// search then panics: 5 * m * n * k for sgemm (sign-extended, wrapping), the
// entry point's constant mixed in each time; cuBLASLt is never charged.
TEST(BlasLibraries, CallsAreChargedBeforeTheLibraryIsFound) {
  const ProbeOutput probe = run_probe({}, {
      "sgemm", "0", "5", "7", "fuel", "fuel",
      "sgemm", "2", "3", "4", "fuel",
      "sgemm", "-1", "2", "3", "fuel",
      "sgemm", "2147483647", "2147483647", "2", "fuel",
      "sgemm", "-2147483648", "-2147483648", "-2147483648", "fuel",
      "sgemm", "-2147483648", "-1", "1", "sgemm", "7", "0", "-9", "fuel", "fuel",
      "bind-cublaslt", "fuel",
      "version", "fuel"});
  ASSERT_EQ(probe.exit_status, 0);
  const std::string cublas_panic = "panic " + no_library_message("cublas");
  const std::string cublaslt_panic = "panic " + no_library_message("cublasLt");
  const std::uint64_t s = sgemm_signature;
  const std::vector<std::string> expected = {
      cublas_panic, fuel_line(0, s), fuel_line(0, s),  // m = 0: no fuel, still mixed
      cublas_panic, fuel_line(120, 0),
      cublas_panic, fuel_line(18446744073709551586u, s),
      cublas_panic, fuel_line(9223371993905102858u, 0),
      cublas_panic, fuel_line(0, s),
      cublas_panic, cublas_panic, fuel_line(10737418240u, s), fuel_line(0, s),
      cublaslt_panic, fuel_line(0, s),
      cublas_panic, fuel_line(5, s ^ property_signature),  // cuBLAS's half of "version"; cuBLASLt's never ran
  };
  EXPECT_EQ(joined(probe), [&] {
    std::string text;
    for (const auto& line : expected) text += line + "\n";
    return text;
  }());
}

}  // namespace
