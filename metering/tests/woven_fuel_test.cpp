// Fuel and signature of real woven code, predicted from the build's manifest.
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "manifest_reader.h"
#include "metering/key_derivation.h"
#include "metering/counters.h"
#include "metering/test_access.h"

namespace {

// Read before any test runs metered code.
const uint64_t signature_at_load = __runtime_signature;
const int64_t fuel_at_load = __fuel_remaining;

volatile int sink;

// The manifest is read once, on first use, and kept until the process ends, so the references that
// tests take from single_block stay valid throughout.
const metering_test::Manifest& manifest() {
  static const metering_test::Manifest m = metering_test::read_manifests(FIXTURE_MANIFEST_DIR);
  return m;
}

class WovenFuel : public testing::Test {
 protected:
  void SetUp() override {
    // Tests share one process when the binary runs whole.
    __fuel_remaining = 1'000'000;
    step = manifest().single_block("fixture_step");
    // With a zero cost, every fuel check below would hold even if nothing were charged. A fatal
    // failure in SetUp also keeps the test body from running.
    ASSERT_GT(step.cost, 0u);
  }
  metering_test::Block step{};
};

// These checks use the values captured at load, because SetUp has already replaced the live budget
// with 1'000'000 and earlier tests in the same process may have moved the signature.
TEST_F(WovenFuel, StartsAtTheBuildConstants) {
  EXPECT_EQ(fuel_at_load, 10000);
  EXPECT_EQ(manifest().seed, static_cast<uint64_t>(METERING_SEED));
  EXPECT_EQ(signature_at_load, metering::signature_start(manifest().seed));
  EXPECT_NE(signature_at_load, 0u);
}

TEST_F(WovenFuel, ZeroCostFunctionsCommitWithoutCharging) {
  const auto& nothing = manifest().single_block("fixture_nothing");
  EXPECT_EQ(nothing.cost, 0u);
  EXPECT_EQ(nothing.key, 0u);
  const int64_t fuel = __fuel_remaining;
  const uint64_t signature = __runtime_signature;
  fixture_nothing();
  EXPECT_EQ(__fuel_remaining, fuel);
  EXPECT_EQ(__runtime_signature, signature);
}

TEST_F(WovenFuel, EachReturnCommitsTheBlockCostAndKey) {
  const int64_t fuel = __fuel_remaining;
  const uint64_t signature = __runtime_signature;
  fixture_step(&sink);
  EXPECT_EQ(metering_test_pending_fuel(), 0);
  EXPECT_EQ(metering_test_pending_signature(), 0u);
  EXPECT_EQ(__fuel_remaining, fuel - static_cast<int64_t>(step.cost));
  EXPECT_EQ(__runtime_signature, signature ^ step.key);
  // Twice: the key cancels, the cost adds up.
  fixture_step(&sink);
  EXPECT_EQ(__fuel_remaining, fuel - 2 * static_cast<int64_t>(step.cost));
  EXPECT_EQ(__runtime_signature, signature);
}

TEST_F(WovenFuel, BudgetSpentExactlyEndsNormallyAtZero) {
  // The tenth commit takes the last unit and leaves exactly 0, which still counts as within
  // budget. One unit less and that commit would end the process instead of failing the check.
  __fuel_remaining = 10 * static_cast<int64_t>(step.cost);
  for (int i = 0; i < 10; ++i) fixture_step(&sink);
  EXPECT_EQ(__fuel_remaining, 0);
}

// Overdrawing and a negative budget end the process: see overdraw_scenario.

TEST_F(WovenFuel, UnwoundFramesLeaveTheirChargesPending) {
  const auto& thrower = manifest().functions.at("fixture_throw");
  // With a single block, front() holds the whole charge that the throw leaves behind.
  ASSERT_EQ(thrower.size(), 1u);
  const int64_t fuel = __fuel_remaining;
  const uint64_t signature = __runtime_signature;
  try {
    fixture_throw(&sink);
    FAIL() << "fixture_throw returned";
  } catch (int) {
  }
  // Nothing committed; the throwing block's charge waits for the next return.
  EXPECT_EQ(__fuel_remaining, fuel);
  EXPECT_EQ(__runtime_signature, signature);
  EXPECT_EQ(metering_test_pending_fuel(), static_cast<int64_t>(thrower.front().cost));
  EXPECT_EQ(metering_test_pending_signature(), thrower.front().key);
  // This function adds cost 0 and key 0 of its own, so whatever its commit moves into the globals
  // is the thrower's charge alone. It also leaves nothing pending for the next test in this
  // process.
  fixture_nothing();
  EXPECT_EQ(metering_test_pending_fuel(), 0);
  EXPECT_EQ(__fuel_remaining, fuel - static_cast<int64_t>(thrower.front().cost));
  EXPECT_EQ(__runtime_signature, signature ^ thrower.front().key);
}

TEST_F(WovenFuel, ThreadsEndWithTheSameBudgetAndSignatureInAnyOrder) {
  const auto& other = manifest().single_block("fixture_other_step");
  // Each thread writes a sink of its own: a shared one would be a data race.
  auto first = [] {
    volatile int own_sink = 0;
    for (int i = 0; i < 3; ++i) fixture_step(&own_sink);
  };
  auto second = [] {
    volatile int own_sink = 0;
    for (int i = 0; i < 1000; ++i) fixture_step(&own_sink);
    fixture_other_step(&own_sink);
  };
  // 3 + 1000 steps and one other step. Subtraction and XOR give the same end value in whatever
  // order the commits arrive, so one expectation serves all three schedules.
  const int64_t expected_fuel = 1003 * static_cast<int64_t>(step.cost) + static_cast<int64_t>(other.cost);
  const uint64_t expected_change = step.key ^ other.key;  // 1003 steps: odd

  // Refills the budget, which must cover expected_fuel or a commit would end the process. The
  // signature is not reset but compared as a change from its value on entry. `how` must join its
  // threads before it returns, since the globals are read right after it.
  auto run = [&](auto&& how) {
    __fuel_remaining = 1'000'000;
    const uint64_t signature = __runtime_signature;
    how();
    EXPECT_EQ(__fuel_remaining, 1'000'000 - expected_fuel);
    EXPECT_EQ(__runtime_signature ^ signature, expected_change);
  };
  // Three schedules follow: both threads overlapping, then second before first, then first before
  // second.
  run([&] {
    std::thread a(first), b(second);
    a.join();
    b.join();
  });
  run([&] {
    std::thread b(second);
    b.join();
    std::thread a(first);
    a.join();
  });
  run([&] {
    std::thread a(first);
    a.join();
    std::thread b(second);
    b.join();
  });
}

}  // namespace
