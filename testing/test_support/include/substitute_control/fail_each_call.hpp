// Failing each driver call of an operation in turn, to see that every
// failure reaches the caller and leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control.h"
#include "substitute_control/live_objects.hpp"

namespace substitute_control {

// The nth call of `entry` within an operation (counted from 1).
struct CallSite {
  std::string entry;
  uint32_t nth;

  std::string to_string() const { return entry + " #" + std::to_string(nth); }
};

// The sites of a sequence of calls: the second cuMemAlloc_v2 in it is
// {"cuMemAlloc_v2", 2}.
std::vector<CallSite> number_calls(const std::vector<std::string>& entries);

// For each call of `calls` (the driver calls of one clean run of the
// operation) in turn: `arrange(site)` prepares, the call is armed to fail
// with `code` (occurrences counted from then on), `act()` runs the operation,
// the failure is disarmed, and `judge(site, result)` checks what `act`
// returned and what it left in the driver.
template <class Arrange, class Act, class Judge>
void fail_each_call_in_turn(const std::vector<std::string>& calls, int code, Arrange&& arrange,
                            Act&& act, Judge&& judge) {
  for (const CallSite& site : number_calls(calls)) {
    SCOPED_TRACE(site.to_string());
    arrange(site);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(subdrv_fail_call(site.entry.c_str(), site.nth, 1, code), 0);
    auto result = act();
    subdrv_clear_failures();
    judge(site, result);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// What became of one injected failure.
struct InjectedOutcome {
  std::string entry;
  uint32_t nth;         // occurrence of `entry` within the operation
  bool returned;        // the operation failed with the code
  bool parked;          // the context held the code for its next check
  bool reported_twice;  // returned and parked, or still reported by a second check
  bool left_live;       // something stayed alive in the driver
};

// How the failure injected at `site` reached the caller: `failed_with` is the
// code the operation failed with (none when it succeeded); the context
// (anything with check_err()) is asked twice. `left_live` is the caller's to fill.
template <class Context>
InjectedOutcome reach_of_injected_failure(const CallSite& site, std::optional<int> failed_with, int injected,
                                          Context& context) {
  InjectedOutcome outcome{site.entry, site.nth, failed_with == injected, false, false, false};
  const auto first = context->check_err();
  outcome.parked = !first && static_cast<int>(first.error().code) == injected;
  outcome.reported_twice = (outcome.returned && outcome.parked) || !context->check_err().has_value();
  return outcome;
}

// The verdict on one injected failure: it reached the caller exactly once,
// returned or parked (or not at all, when the operation drops it by design:
// `may_drop`), and only a failed release left anything alive.
inline void expect_reported_once(const InjectedOutcome& outcome, bool may_drop = false) {
  SCOPED_TRACE(outcome.entry + " #" + std::to_string(outcome.nth));
  if (may_drop) {
    EXPECT_FALSE(outcome.returned || outcome.parked);
  } else {
    EXPECT_NE(outcome.returned, outcome.parked);
  }
  EXPECT_FALSE(outcome.reported_twice);
  if (!is_release_call(outcome.entry)) EXPECT_FALSE(outcome.left_live);
}

}  // namespace substitute_control
