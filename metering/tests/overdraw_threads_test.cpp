// Overdraws while several threads commit. Each run is a forked process whose
// standard output the test reads: it must end with 87 and exactly one
// signature line, whose value is one that some serial order of the commits
// gives. Threads start behind one gate, so that their commits meet.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "manifest_reader.h"
#include "metering/counters.h"

namespace {

// Enough runs that several threads overdraw at once in most of them.
constexpr int kRuns = 40;

thread_local volatile int sink;

struct OverdrawCase {
  const char* name;
  int threads;
  // The budget, in calls of fixture_step. Each thread calls it until the
  // process ends: none ends before, and the first overdraw comes soon.
  int64_t budget_calls;
  // The ending thread's exit handler runs metered code, whose commits
  // overdraw again.
  bool exit_handler_charges;
  // How many committed signatures the printed value may hold, mod 2: every
  // thread's call is fixture_step, so the value is the start value with or
  // without its key.
  std::vector<int> parities;
};

void PrintTo(const OverdrawCase& overdraw, std::ostream* out) { *out << overdraw.name; }

const metering_test::Block& step_block() {
  static const metering_test::Manifest manifest = metering_test::read_manifests(FIXTURE_MANIFEST_DIR);
  return manifest.single_block("fixture_step");
}

void charge_at_exit() {
  fixture_step(&sink);
  fixture_other_step(&sink);
}

// The child's run, which an overdraw ends. The threads touch nothing that
// the exit handlers destroy meanwhile (the test's parameters are).
[[noreturn]] void overdraw_from_threads(const OverdrawCase& overdraw) {
  if (overdraw.exit_handler_charges && std::atexit(charge_at_exit) != 0) _exit(3);
  __fuel_remaining = overdraw.budget_calls * static_cast<int64_t>(step_block().cost);
  std::latch gate(overdraw.threads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < overdraw.threads; ++t) {
    threads.emplace_back([&gate] {
      gate.arrive_and_wait();
      for (;;) fixture_step(&sink);
    });
  }
  gate.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  _exit(0);
}

struct Ending {
  int status;
  std::string output;
};

Ending run_in_child(const OverdrawCase& overdraw) {
  int output[2];
  if (pipe(output) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(output[0]);
    if (dup2(output[1], STDOUT_FILENO) < 0) _exit(4);
    overdraw_from_threads(overdraw);
  }
  close(output[1]);
  Ending ending{-1, {}};
  char buffer[256];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) std::abort();
    ending.output.append(buffer, static_cast<size_t>(n));
  }
  close(output[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) std::abort();
  ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ending;
}

class OverdrawFromThreads : public testing::TestWithParam<OverdrawCase> {};

TEST_P(OverdrawFromThreads, PrintsOneLineAndEndsWith87) {
  const OverdrawCase& overdraw = GetParam();
  const uint64_t start = __runtime_signature;
  std::vector<std::string> allowed;
  for (const int parity : overdraw.parities) {
    allowed.push_back("\nRuntime signature: " + std::to_string(parity == 1 ? start ^ step_block().key : start) +
                      "\n");
  }
  for (int run = 0; run < kRuns; ++run) {
    const Ending ending = run_in_child(overdraw);
    ASSERT_EQ(ending.status, 87) << "run " << run << ", standard output:\n" << ending.output;
    ASSERT_NE(std::find(allowed.begin(), allowed.end(), ending.output), allowed.end())
        << "run " << run << ", standard output:\n" << ending.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverdrawFromThreads,
    testing::Values(
        // The budget is spent: every commit overdraws, so none commits a signature.
        OverdrawCase{"every_commit_overdraws", 8, 0, false, {0}},
        OverdrawCase{"the_budget_runs_out_among_threads", 8, 400, false, {0, 1}},
        // Three calls fit; the ending thread's later commits print nothing.
        OverdrawCase{"an_exit_handler_charges_again", 1, 3, true, {1}},
        OverdrawCase{"an_exit_handler_charges_again_among_threads", 8, 400, true, {0, 1}}),
    [](const testing::TestParamInfo<OverdrawCase>& info) { return std::string(info.param.name); });

}  // namespace
