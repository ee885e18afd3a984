// Failing each driver call of an operation in turn, to see that every
// failure reaches the caller and leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control.h"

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

}  // namespace substitute_control
