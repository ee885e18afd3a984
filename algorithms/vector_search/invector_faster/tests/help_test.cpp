#include <gtest/gtest.h>

#include <cstdio>

#include "invector_faster/slot.hpp"
#include "runtime/panic.hpp"

namespace invector_faster {
namespace {

TEST(Help, WritesTheHelpText) {
  testing::internal::CaptureStdout();
  help();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No help information available.\n");
}

TEST(Help, FailedWriteIsAPanic) {
  // A full device: the write is accepted by the buffer and fails on flush.
  EXPECT_DEATH(
      {
        if (std::freopen("/dev/full", "w", stdout) == nullptr) std::abort();
        try {
          help();
        } catch (const rt::Panic& panic) {
          std::fprintf(stderr, "caught: %s\n", panic.what());
          std::exit(3);
        }
        std::exit(0);
      },
      "failed printing to stdout");
}

}  // namespace
}  // namespace invector_faster
