// A fixture over a freshly reset substitute driver, with helpers to read the
// call log and to fail each driver call of an operation in turn.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control.h"
#include "nuvex/driver/safe/core.hpp"
#include "nuvex/driver/safe/launch.hpp"
#include "substitute_control/call_log.hpp"
#include "substitute_control/context_fixture.hpp"
#include "substitute_control/fail_each_call.hpp"
#include "substitute_control/live_objects.hpp"

namespace nuvex::testing {

// A code no driver call here produces on its own.
inline constexpr CUresult injected_code = CUDA_ERROR_ECC_UNCORRECTABLE;

using substitute_control::calls_of;
using substitute_control::calls_since;
using substitute_control::is_release_call;
using substitute_control::log_entry;
using substitute_control::wait_for_queued_work;

inline uint64_t address_of(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A freshly reset driver with memory pools on, so buffers use the
// stream-ordered allocator.
inline void reset_driver() {
  ASSERT_EQ(subdrv_reset(1), 0);
  ASSERT_EQ(subdrv_set_device_attribute(-1, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, 1), 0);
}

using substitute_control::make_context;

class SafeTest : public substitute_control::ContextFixture {
 protected:
  void SetUp() override { reset_driver(); }
};

using substitute_control::InjectedOutcome;

// Runs `operation` once to learn its driver calls, then once per call with
// that call failing, each time on a fresh driver and context made by
// `prepare`. `operation` releases what it makes before returning.
inline std::vector<InjectedOutcome> fail_each_call(
    const std::function<void(Share<CudaContext>&)>& prepare,
    const std::function<DriverResult<void>(Share<CudaContext>&)>& operation) {
  std::vector<std::string> sequence;
  {
    reset_driver();
    auto context = make_context();
    prepare(context);
    size_t mark = subdrv_call_log_size();
    auto outcome = operation(context);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
    sequence = calls_since(mark);
  }
  std::vector<InjectedOutcome> outcomes;
  Share<CudaContext> context;
  substitute_control::fail_each_call_in_turn(
      sequence, injected_code,
      [&](const substitute_control::CallSite&) {
        reset_driver();
        context = make_context();
        prepare(context);
      },
      [&] { return operation(context); },
      [&](const substitute_control::CallSite& site, const DriverResult<void>& outcome) {
        const auto failed_with = outcome ? std::nullopt : std::optional<int>(outcome.error().code);
        InjectedOutcome result =
            substitute_control::reach_of_injected_failure(site, failed_with, injected_code, context);
        if (!outcome && !result.returned) ADD_FAILURE() << outcome.error().to_string();
        context.reset();
        wait_for_queued_work();
        result.left_live = !subdrv_nothing_live();
        outcomes.push_back(result);
      });
  subdrv_reset(1);
  return outcomes;
}

// Every injected failure reached the caller exactly once, either returned
// or parked (except those the operation drops by design, `dropped`), and
// only failed releases left anything alive.
inline void expect_each_failure_reported_once(
    const std::vector<InjectedOutcome>& outcomes,
    const std::vector<std::pair<std::string, uint32_t>>& dropped = {}) {
  ASSERT_FALSE(outcomes.empty());
  for (const auto& o : outcomes) {
    substitute_control::expect_reported_once(
        o, std::find(dropped.begin(), dropped.end(), std::pair{o.entry, o.nth}) != dropped.end());
  }
}

inline const InjectedOutcome* find_outcome(const std::vector<InjectedOutcome>& outcomes,
                                           std::string_view entry, uint32_t nth = 1) {
  for (const auto& o : outcomes) {
    if (o.entry == entry && o.nth == nth) return &o;
  }
  return nullptr;
}

}  // namespace nuvex::testing
