// Heap counters moved by real woven code: order of updates and the peak rule.
#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "metering/counters.h"

namespace {

struct Counters {
  int64_t current, total, peak;
  static Counters now() { return {__curr_memory_usage, __total_memory_usage, __max_memory_usage}; }
};

class WovenHeap : public testing::Test {
 protected:
  // Growing strings charges more than the default budget.
  void SetUp() override { __fuel_remaining = int64_t{1} << 40; }
};

// The counters are process-wide and accumulate, so expectations are taken
// relative to where they stand; in a fresh process this is the table of the
// accounting rules (100 then 50 bytes: peak 0 then 100).
TEST_F(WovenHeap, PeakIsTheCurrentCountBeforeEachAllocation) {
  const Counters start = Counters::now();
  void* a = fixture_alloc(100);
  EXPECT_EQ(__curr_memory_usage, start.current + 100);
  EXPECT_EQ(__total_memory_usage, start.total + 100);
  EXPECT_EQ(__max_memory_usage, std::max(start.peak, start.current));
  void* b = fixture_alloc(50);
  EXPECT_EQ(__curr_memory_usage, start.current + 150);
  EXPECT_EQ(__total_memory_usage, start.total + 150);
  EXPECT_EQ(__max_memory_usage, std::max(start.peak, start.current + 100));
  fixture_free(a, 100);
  fixture_free(b, 50);
  EXPECT_EQ(__curr_memory_usage, start.current);
  EXPECT_EQ(__total_memory_usage, start.total + 150);
  EXPECT_EQ(__max_memory_usage, std::max(start.peak, start.current + 100));
}

TEST_F(WovenHeap, ResizeMovesCurrentBothWaysAndTotalOnlyOnGrowth) {
  void* p = fixture_alloc(100);
  const Counters start = Counters::now();
  p = fixture_resize(p, 100, 40);
  EXPECT_EQ(__curr_memory_usage, start.current - 60);
  EXPECT_EQ(__total_memory_usage, start.total);
  EXPECT_EQ(__max_memory_usage, std::max(start.peak, start.current));
  p = fixture_resize(p, 40, 100);
  EXPECT_EQ(__curr_memory_usage, start.current);
  EXPECT_EQ(__total_memory_usage, start.total + 60);
  fixture_free(p, 100);
  EXPECT_EQ(__curr_memory_usage, start.current - 100);
}

TEST_F(WovenHeap, AllocationFunctionsAreCountedWithTheirSizes) {
  const Counters start = Counters::now();
  void* plain = fixture_new(24);
  void* aligned = fixture_new_aligned(128);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
  EXPECT_EQ(__curr_memory_usage, start.current + 152);
  EXPECT_EQ(__total_memory_usage, start.total + 152);
  fixture_delete(plain, 24);
  fixture_delete_aligned(aligned, 128);
  EXPECT_EQ(__curr_memory_usage, start.current);
  EXPECT_EQ(__total_memory_usage, start.total + 152);
}

TEST_F(WovenHeap, ReleasingAHostBufferLowersTheCurrentCount) {
  const Counters start = Counters::now();
  void* host_buffer = std::malloc(32);  // not counted: the test is unmetered
  EXPECT_EQ(__curr_memory_usage, start.current);
  fixture_free(host_buffer, 32);
  EXPECT_EQ(__curr_memory_usage, start.current - 32);
  EXPECT_EQ(__total_memory_usage, start.total);
}

// std::string's growth must run in the metered unit, not in the prebuilt
// library, or it escapes the count.
TEST_F(WovenHeap, StringGrownInMeteredCodeIsCounted) {
  const Counters start = Counters::now();
  const size_t capacity = fixture_grow_string(1000);
  ASSERT_GE(capacity, 1000u);
  // Every growth step allocated more than the one before; the last held the
  // final capacity and its terminator.
  EXPECT_GE(__total_memory_usage - start.total, static_cast<int64_t>(capacity + 1));
  EXPECT_EQ(__curr_memory_usage, start.current);
  EXPECT_GE(__max_memory_usage, start.current + static_cast<int64_t>(capacity / 2));
}

}  // namespace
