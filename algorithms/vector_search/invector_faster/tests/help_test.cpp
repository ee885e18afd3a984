/*
 * Runs help() against a captured standard output and against a full device, to pin both its text
 * and the panic on a failed write.
 */
#include <gtest/gtest.h>

#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "invector_faster/slot.hpp"
#include "errors/panic.hpp"

namespace invector_faster {
namespace {

TEST(Help, WritesTheHelpText) {
  testing::internal::CaptureStdout();
  help();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No help information available.\n");
}

TEST(Help, FailedWriteIsAPanic) {
  // Standard output on a full device: the write is buffered and fails on flush.
  std::fflush(stdout);
  // Keeps the real standard output on a spare descriptor, since freopen replaces it for the whole
  // process.
  const int saved = dup(STDOUT_FILENO);
  ASSERT_NE(std::freopen("/dev/full", "w", stdout), nullptr);
  testing::internal::CaptureStderr();
  bool panicked = false;
  try {
    help();
  } catch (const rt::Panic& panic) {
    panicked = std::string(panic.what()).starts_with("failed printing to stdout");
  }
  const std::string report = testing::internal::GetCapturedStderr();
  // Drops text still in the buffer, so that it cannot reach the restored output later.
  __fpurge(stdout);
  std::clearerr(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_TRUE(panicked);
  EXPECT_NE(report.find("panicked at"), std::string::npos) << report;
}

}  // namespace
}  // namespace invector_faster
