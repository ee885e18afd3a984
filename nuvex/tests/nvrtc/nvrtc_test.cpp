// The NVRTC binding against NVIDIA's NVRTC. The CUDA 12.6 registration
// compiles the challenge's own kernels at run time and writes the PTX where
// the entry check (a test of its own) reads it; the CUDA 13 registration
// shows the panic of a library that lacks listed entry points.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "nuvex/nvrtc/program.hpp"
#include "nuvex/nvrtc/result.hpp"
#include "nuvex/nvrtc/sys.hpp"
#include "test_support/library_discovery.hpp"
#include "test_support/panic_message.hpp"

namespace nvrtc = nuvex::nvrtc;
namespace sys = nuvex::nvrtc::sys;
using test_support::panic_message;

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NvrtcLibrary, SearchFindsItByACandidateNameAndEveryListedEntryBinds) {
  test_support::expect_found_by_search_with_every_entry(sys::culib(), sys::entry_names, {"nvrtc"},
                                                       NUVEX_NVRTC12_DIR);

  const auto version = nvrtc::result::version();
  ASSERT_TRUE(version) << version.error().to_string();
  EXPECT_EQ(*version, (std::pair{12, 6}));
  const auto archs = nvrtc::result::supported_archs();
  ASSERT_TRUE(archs) << archs.error().to_string();
  EXPECT_NE(std::ranges::find(*archs, 80), archs->end());
}

TEST(NvrtcProgram, CompilesTheChallengeKernelsToPtxForCompute80) {
  auto program = nvrtc::NvrtcProgram::create(read_file(NUVEX_KERNEL_SOURCE), "vector_search_kernels.cu");
  ASSERT_TRUE(program) << program.error().to_string();
  const std::vector<std::string> options = split(NUVEX_KERNEL_OPTIONS, '|');
  const auto compiled = program->compile(options);
  ASSERT_TRUE(compiled) << compiled.error().to_string();
  const auto ptx = program->ptx();
  ASSERT_TRUE(ptx) << ptx.error().to_string();
  EXPECT_NE(ptx->find(".target sm_80"), std::string::npos);
  EXPECT_EQ(ptx->find('\0'), std::string::npos) << "the PTX text ends before its NUL";
  std::ofstream(NUVEX_RUNTIME_PTX_OUTPUT, std::ios::binary) << *ptx;
}

// A cubin exists only for a real architecture; for a virtual one asking for
// it is an error, not an empty success. Options may be written in place.
TEST(NvrtcProgram, OnlyARealArchitectureGivesACubin) {
  for (const bool real : {true, false}) {
    SCOPED_TRACE(real ? "sm_80" : "compute_80");
    auto program = nvrtc::NvrtcProgram::create(
        "extern \"C\" __global__ void twice(float* x) { x[threadIdx.x] *= 2; }", "twice.cu");
    ASSERT_TRUE(program) << program.error().to_string();
    const auto compiled = real ? program->compile({"--gpu-architecture=sm_80"}) : program->compile({"-arch=compute_80"});
    ASSERT_TRUE(compiled) << compiled.error().to_string();
    const auto cubin = program->cubin();
    if (real) {
      ASSERT_TRUE(cubin) << cubin.error().to_string();
      ASSERT_GE(cubin->size(), 4u);
      EXPECT_EQ(std::string_view(cubin->data(), 4), "\x7f" "ELF");
    } else {
      ASSERT_FALSE(cubin) << cubin->size() << " bytes";
      EXPECT_EQ(cubin.error().code, nvrtc::NVRTC_ERROR_INVALID_INPUT);
      EXPECT_TRUE(program->ptx()) << "the PTX is still there";
    }
  }
}

TEST(NvrtcProgram, ABrokenSourceFailsWithTheCompileErrorAndItsLog) {
  auto program = nvrtc::NvrtcProgram::create("__global__ void broken() { undeclared_name = 1; }", "broken.cu");
  ASSERT_TRUE(program) << program.error().to_string();
  const std::vector<std::string> options = {"--gpu-architecture=compute_80"};
  const auto compiled = program->compile(options);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().error.symbol(), "NVRTC_ERROR_COMPILATION");
  EXPECT_NE(compiled.error().log.find("broken.cu"), std::string::npos) << compiled.error().log;
  EXPECT_NE(compiled.error().log.find("undeclared_name"), std::string::npos) << compiled.error().log;
  EXPECT_TRUE(compiled.error().to_string().starts_with(
      "NvrtcError(NVRTC_ERROR_COMPILATION, \"NVRTC_ERROR_COMPILATION\")\n"));
}

TEST(NvrtcProgram, AnUnknownOptionIsRefused) {
  auto program = nvrtc::NvrtcProgram::create("__global__ void empty() {}", "empty.cu");
  ASSERT_TRUE(program);
  const std::vector<std::string> options = {"--no-such-option"};
  const auto compiled = program->compile(options);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().error.symbol(), "NVRTC_ERROR_INVALID_OPTION");
}

TEST(NvrtcError, DescriptionsAreNvrtcsOwnAndNameTheCode) {
#define NUVEX_CHECK_DESCRIPTION(name, value)                                        \
  if (nvrtc::name != nvrtc::NVRTC_SUCCESS) {                                        \
    EXPECT_EQ(nvrtc::NvrtcError{nvrtc::name}.to_string(), "NvrtcError(" #name ", \"" #name "\")"); \
  }
  NUVEX_NVRTC_RESULT_CODES(NUVEX_CHECK_DESCRIPTION)
#undef NUVEX_CHECK_DESCRIPTION
  EXPECT_EQ(nvrtc::NvrtcError{static_cast<nvrtc::nvrtcResult>(99)}.to_string(),
            "NvrtcError(nvrtcResult(99), \"NVRTC_ERROR unknown\")");
}

// CUDA 13's NVRTC no longer exports nvrtcGetNVVM, the first listed entry it
// lacks: binding panics naming it, closes the library again and leaves
// nothing bound, so the next use searches and fails again.
TEST(NvrtcCuda13, BindingPanicsOnTheMissingEntryAndALaterUseSearchesAgain) {
  const std::string first = panic_message([] { (void)nvrtc::result::version(); });
  EXPECT_TRUE(first.starts_with("Expected symbol in library: ")) << first;
  EXPECT_NE(first.find("undefined symbol: nvrtcGetNVVM"), std::string::npos) << first;
  EXPECT_EQ(dlopen("libnvrtc.so", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "still loaded after the failed binding";
  EXPECT_EQ(panic_message([] { (void)sys::culib(); }), first);
}

}  // namespace
