// A fixture over a freshly reset substitute driver, with helpers to read the
// call log and to fail each driver call of an operation in turn. Tear-down
// checks that nothing the test made is still alive in the driver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control.h"
#include "nuvex/driver/safe/core.hpp"
#include "nuvex/driver/safe/launch.hpp"

namespace nuvex::testing {

// A code no driver call here produces on its own.
inline constexpr CUresult injected_code = CUDA_ERROR_ECC_UNCORRECTABLE;

inline void wait_for_queued_work() {
  for (int i = 0; i < 2000; ++i) {
    SubdrvLiveCounts live{};
    subdrv_live_counts(&live);
    if (live.queued_operations == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline std::string live_report() {
  SubdrvLiveCounts live{};
  subdrv_live_counts(&live);
  return "contexts " + std::to_string(live.primary_context_retains) + ", streams " +
         std::to_string(live.streams) + ", events " + std::to_string(live.events) +
         ", allocations " + std::to_string(live.device_allocations) + ", modules " +
         std::to_string(live.modules);
}

inline SubdrvCall log_entry(size_t index) {
  SubdrvCall call{};
  EXPECT_EQ(subdrv_call_log_entry(index, &call), 0);
  return call;
}

// Names of the calls logged from `mark` on, leaving out `skipped` (binding
// noise, usually).
inline std::vector<std::string> calls_since(size_t mark, std::vector<std::string> skipped = {}) {
  std::vector<std::string> names;
  for (size_t i = mark; i < subdrv_call_log_size(); ++i) {
    std::string name = log_entry(i).entry_point;
    if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) names.push_back(name);
  }
  return names;
}

// The logged calls of `entry` from `mark` on.
inline std::vector<SubdrvCall> calls_of(size_t mark, std::string_view entry) {
  std::vector<SubdrvCall> found;
  for (size_t i = mark; i < subdrv_call_log_size(); ++i) {
    SubdrvCall call = log_entry(i);
    if (entry == call.entry_point) found.push_back(call);
  }
  return found;
}

inline uint64_t address_of(const void* p) { return reinterpret_cast<uint64_t>(p); }

inline Share<CudaContext> make_context() {
  auto context = CudaContext::create(0);
  EXPECT_TRUE(context.has_value()) << (context ? "" : context.error().to_string());
  return context ? std::move(*context) : Share<CudaContext>();
}

class SafeTest : public ::testing::Test {
 protected:
  // gtest's destructor is noexcept; the shares are released in TearDown.
  ~SafeTest() noexcept override = default;
  void SetUp() override { reset_driver(); }

  void TearDown() override {
    context.reset();
    wait_for_queued_work();
    EXPECT_TRUE(subdrv_nothing_live()) << live_report();
    subdrv_reset(1);
  }

  // Memory pools on, so buffers use the stream-ordered allocator.
  static void reset_driver() {
    ASSERT_EQ(subdrv_reset(1), 0);
    ASSERT_EQ(subdrv_set_device_attribute(-1, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, 1), 0);
  }

  Share<CudaContext>& ctx() {
    if (!context) context = make_context();
    return context;
  }

  Share<CudaContext> context;
};

// What became of one injected failure.
struct InjectedOutcome {
  std::string entry;
  uint32_t nth;         // occurrence of `entry` within the operation
  bool returned;        // the operation failed with the code
  bool parked;          // the operation succeeded and the code was parked
  bool reported_twice;  // a second check_err still reported it
  bool left_live;       // something stayed alive in the driver
};

// Runs `operation` once to learn its driver calls, then once per call with
// that call failing, each time on a fresh driver and context made by
// `prepare`. `operation` releases what it makes before returning.
inline std::vector<InjectedOutcome> fail_each_call(
    const std::function<void(Share<CudaContext>&)>& prepare,
    const std::function<DriverResult<void>(Share<CudaContext>&)>& operation) {
  std::vector<std::string> sequence;
  {
    subdrv_reset(1);
    subdrv_set_device_attribute(-1, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, 1);
    auto context = make_context();
    prepare(context);
    size_t mark = subdrv_call_log_size();
    auto outcome = operation(context);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
    sequence = calls_since(mark);
  }
  std::vector<InjectedOutcome> outcomes;
  std::map<std::string, uint32_t> seen;
  for (const std::string& entry : sequence) {
    uint32_t nth = ++seen[entry];
    subdrv_reset(1);
    subdrv_set_device_attribute(-1, CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED, 1);
    auto context = make_context();
    prepare(context);
    // Counted from now: occurrences before the operation do not count.
    subdrv_fail_call(entry.c_str(), nth, 1, injected_code);
    auto outcome = operation(context);
    subdrv_clear_failures();
    InjectedOutcome result{entry, nth, false, false, false, false};
    result.returned = !outcome && outcome.error().code == injected_code;
    auto first = context->check_err();
    result.parked = outcome.has_value() && !first && first.error().code == injected_code;
    result.reported_twice = !context->check_err().has_value();
    if (!outcome && !result.returned)
      ADD_FAILURE() << entry << " #" << nth << ": " << outcome.error().to_string();
    context.reset();
    wait_for_queued_work();
    result.left_live = !subdrv_nothing_live();
    outcomes.push_back(result);
  }
  subdrv_reset(1);
  return outcomes;
}

// A failed release leaves its object alive in the driver, by design.
inline bool is_release_call(std::string_view entry) {
  return entry == "cuStreamDestroy_v2" || entry == "cuEventDestroy_v2" ||
         entry == "cuMemFreeAsync" || entry == "cuMemFree_v2" || entry == "cuModuleUnload" ||
         entry == "cuDevicePrimaryCtxRelease_v2";
}

// Every injected failure reached the caller exactly once, either returned
// or parked (except those the operation drops by design, `dropped`), and
// only failed releases left anything alive.
inline void expect_each_failure_reported_once(
    const std::vector<InjectedOutcome>& outcomes,
    const std::vector<std::pair<std::string, uint32_t>>& dropped = {}) {
  ASSERT_FALSE(outcomes.empty());
  for (const auto& o : outcomes) {
    SCOPED_TRACE(o.entry + " #" + std::to_string(o.nth));
    bool may_drop =
        std::find(dropped.begin(), dropped.end(), std::pair{o.entry, o.nth}) != dropped.end();
    if (may_drop) {
      EXPECT_FALSE(o.returned || o.parked);
    } else {
      EXPECT_NE(o.returned, o.parked);
    }
    EXPECT_FALSE(o.reported_twice);
    if (!is_release_call(o.entry)) EXPECT_FALSE(o.left_live);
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
