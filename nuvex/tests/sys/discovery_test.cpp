// Each case runs the probe program in a fresh process, with LD_LIBRARY_PATH
// naming a directory of fake drivers laid out for the case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "child_process/run.hpp"
#include "testing/nvidia_stub_driver.hpp"

namespace {

namespace fs = std::filesystem;

const std::string no_driver_message =
    "Unable to dynamically load the \"cuda\" shared library - searched for library names: [\"libcuda.so\", "
    "\"libcuda64.so\", \"libcuda64_12.so\", \"libcuda64_126.so\", \"libcuda64_126_0.so\", "
    "\"libcuda64_120_6.so\", \"libcuda64_10.so\", \"libcuda64_120_0.so\", \"libcuda64_9.so\", "
    "\"libcuda.so.12\", \"libcuda.so.11\", \"libcuda.so.10\", \"libcuda.so.1\", \"libnvcuda.so\", "
    "\"libnvcuda64.so\", \"libnvcuda64_12.so\", \"libnvcuda64_126.so\", \"libnvcuda64_126_0.so\", "
    "\"libnvcuda64_120_6.so\", \"libnvcuda64_10.so\", \"libnvcuda64_120_0.so\", \"libnvcuda64_9.so\", "
    "\"libnvcuda.so.12\", \"libnvcuda.so.11\", \"libnvcuda.so.10\", \"libnvcuda.so.1\"]. Ensure that "
    "`LD_LIBRARY_PATH` has the correct path to the installed library. If the shared library is present on "
    "the system under a different name than one of those listed above, please open a GitHub issue.";

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto end = text.find(separator);
    if (end != 0) parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// Runs the probe (under the cross build's emulator, if any) with the given
// library search path; returns its exit status and standard output.
child_process::Output run_probe(const std::string& library_path, const std::vector<std::string>& steps) {
  std::vector<std::string> args = split(NUVEX_PROBE_EMULATOR, '|');
  args.push_back(NUVEX_PROBE);
  args.insert(args.end(), steps.begin(), steps.end());
  return child_process::run_with_library_path(args, library_path);
}

class DriverDiscovery : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nuvex-discovery-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void place(const char* library, const std::string& name) const { fs::copy_file(library, dir_ / name); }
  std::string path_of(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(DriverDiscovery, FirstCandidatePresentIsUsed) {
  struct Case {
    std::vector<std::string> present;
    std::string chosen;
  };
  const Case cases[] = {
      {{"libcuda.so.1"}, "libcuda.so.1"},                   // only the last "cuda" name
      {{"libcuda.so", "libcuda.so.1"}, "libcuda.so"},       // the first name wins over the last
      {{"libcuda.so.12", "libcuda64_126_0.so"}, "libcuda64_126_0.so"},
      {{"libnvcuda.so.1"}, "libnvcuda.so.1"},               // the very last of the 26
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (const auto& name : c.present) place(NUVEX_FAKE_DRIVER, name);
    const child_process::Output probe = run_probe(dir_.string(), {"bind"});
    EXPECT_EQ(probe.exit_status, 0);
    EXPECT_EQ(probe.out, "bound " + path_of(c.chosen) + " nulls=0\n") << "present: " << c.present.front();
  }
}

TEST_F(DriverDiscovery, NoDriverPanicsNamingAll26Candidates) {
  const child_process::Output probe = run_probe(dir_.string(), {"bind"});
  EXPECT_EQ(probe.exit_status, 0);
  EXPECT_EQ(probe.out, "panic " + no_driver_message + "\n");
}

// A driver without one entry point fails at first use, is not passed over
// for a later candidate, is closed again, and a later use searches afresh.
TEST_F(DriverDiscovery, MissingSymbolPanicsAndALaterUseSearchesAgain) {
  place(NUVEX_FAKE_DRIVER_MISSING_ENTRY, "libcuda.so");
  place(NUVEX_FAKE_DRIVER, "libcuda.so.1");
  const child_process::Output probe =
      run_probe(dir_.string(), {"bind", "replace", NUVEX_FAKE_DRIVER, path_of("libcuda.so"), "bind"});
  EXPECT_EQ(probe.exit_status, 0);
  const auto lines = split(probe.out, '\n');
  ASSERT_EQ(lines.size(), 3u) << probe.out;
  EXPECT_TRUE(lines[0].starts_with("panic Expected symbol in library: ")) << lines[0];
  EXPECT_NE(lines[0].find("cuWaitExternalSemaphoresAsync"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "replaced");
  EXPECT_EQ(lines[2], "bound " + path_of("libcuda.so") + " nulls=0");
}

// Bound as a null entry; calling it panics instead of jumping to address 0.
TEST_F(DriverDiscovery, SymbolPresentWithNullAddressBindsAsNullEntry) {
  place(NUVEX_FAKE_DRIVER_NULL_ENTRY, "libcuda.so");
  const child_process::Output probe = run_probe(dir_.string(), {"bind", "call-null"});
  EXPECT_EQ(probe.exit_status, 0);
  EXPECT_EQ(probe.out, "bound " + path_of("libcuda.so") +
                           " nulls=1\npanic Driver entry point cuProfilerStop is exported with a null address by "
                           "the loaded library\n");
}

TEST_F(DriverDiscovery, ConcurrentFirstCallsSearchAndBindOnce) {
  place(NUVEX_FAKE_DRIVER, "libcuda.so");
  const child_process::Output probe = run_probe(dir_.string(), {"race", "dlopen-count"});
  EXPECT_EQ(probe.out, "same=1\ndlopen=1\n");
}

TEST_F(DriverDiscovery, OutOfFuelTextsNeedNoDriver) {
  const child_process::Output probe = run_probe(dir_.string(), {"fuel", "dlopen-count", "init"});
  EXPECT_EQ(probe.out,
            "name=QEV_ERROR_OUT_OF_FUEL string=ran out of fuel text=DriverError(QEV_ERROR_OUT_OF_FUEL, \"ran out "
            "of fuel\")\ndlopen=0\npanic " +
                no_driver_message + "\n");
}

// NVIDIA's stub library exports every entry point and answers each call
// with CUDA_ERROR_STUB_LIBRARY, its description lookup included.
TEST(RealDriverStub, BindsEveryEntryPointAndReportsStubLibrary) {
  SKIP_WITHOUT_NVIDIA_STUB_DRIVER();
  const fs::path stub_dir = nvidia_stub_driver::dir();
  const child_process::Output probe = run_probe(stub_dir.string(), {"bind", "init"});
  EXPECT_EQ(probe.out, "bound " + (stub_dir / "libcuda.so").string() +
                           " nulls=0\nDriverError(CUDA_ERROR_STUB_LIBRARY, \"<Failure when calling "
                           "cuGetErrorString()>\")\n");
}

}  // namespace
