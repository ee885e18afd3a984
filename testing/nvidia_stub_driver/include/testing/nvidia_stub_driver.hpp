// NVIDIA's stub driver (libcuda.so: every entry point, each answering
// CUDA_ERROR_STUB_LIBRARY). Only a CUDA toolkit ships it, no wheel does: a
// test against it runs where the build names one (NVIDIA_STUB_DRIVER_DIR)
// and skips elsewhere, saying why. ctest registrations that run a whole
// program against it skip on the reason's first words (SKIP_REGULAR_EXPRESSION
// "No NVIDIA stub driver").
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace nvidia_stub_driver {

inline std::filesystem::path dir() { return NVIDIA_STUB_DRIVER_DIR; }

inline bool present() { return !dir().empty() && std::filesystem::exists(dir() / "libcuda.so"); }

inline std::string missing_reason() {
  return "No NVIDIA stub driver " + (dir().empty() ? std::string("named") : "in " + dir().string()) +
         ": it comes only with a CUDA toolkit for this target (NVIDIA_STUB_DRIVER_DIR, by default "
         "$CUDA_HOME/lib64/stubs natively)";
}

// Skips every test of a program when its registration runs it against the
// stub (NUVEX_AGAINST_NVIDIA_STUB_DRIVER in the environment) and there is none.
class RequiredWhenNamed : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("NUVEX_AGAINST_NVIDIA_STUB_DRIVER") != nullptr && !present()) GTEST_SKIP() << missing_reason();
  }
};

}  // namespace nvidia_stub_driver

#define SKIP_WITHOUT_NVIDIA_STUB_DRIVER() \
  if (!nvidia_stub_driver::present()) GTEST_SKIP() << nvidia_stub_driver::missing_reason()
