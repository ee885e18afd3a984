// The spanning tree's placement against a step in every block: the same
// code, woven both ways, must show the same pending values and globals at
// every call it makes, and end with the same budget and signature.
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/placement.h"

namespace {

// One loaded build of the placement fixture. RTLD_LOCAL and lookup by handle let two builds that
// export the same names be used side by side. The handle is never closed, so the function pointers
// stay valid.
struct Placement {
  explicit Placement(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) throw std::runtime_error(dlerror());
    seen = reinterpret_cast<decltype(seen)>(dlsym(handle, "placement_seen"));
    reset = reinterpret_cast<decltype(reset)>(dlsym(handle, "placement_reset"));
    run = reinterpret_cast<decltype(run)>(dlsym(handle, "placement_run"));
    if (seen == nullptr || reset == nullptr || run == nullptr) throw std::runtime_error("placement fixture symbols");
  }
  // Starts each run from the same budget of 2^50, so observations of two builds can be compared
  // directly. The records are copied out after the run, and `result` keeps the value of the latest
  // run only.
  std::vector<PlacementSeen> observe(int n) {
    reset(int64_t{1} << 50);
    result = run(n);
    size_t count = 0;
    const PlacementSeen* first = seen(&count);
    return {first, first + count};
  }
  void* handle;
  const PlacementSeen* (*seen)(size_t*);
  void (*reset)(int64_t);
  uint64_t (*run)(int);
  uint64_t result = 0;
};

// The build with a step in every block is the reference. A differing probe count returns from here
// at once, before the loop could index past the shorter list.
void expect_same_observations(Placement& tree, Placement& blocks) {
  for (int n : {0, 1, 2, 3, 4, 7, 12, 20}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<PlacementSeen> expected = blocks.observe(n);
    const std::vector<PlacementSeen> actual = tree.observe(n);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_EQ(tree.result, blocks.result);
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("probe " + std::to_string(i));
      EXPECT_EQ(actual[i].pending_fuel, expected[i].pending_fuel);
      EXPECT_EQ(actual[i].pending_signature, expected[i].pending_signature);
      EXPECT_EQ(actual[i].fuel_remaining, expected[i].fuel_remaining);
      EXPECT_EQ(actual[i].runtime_signature, expected[i].runtime_signature);
    }
    // Two builds that charged nothing would also agree, so the budget must have moved by the last
    // probe.
    if (!expected.empty()) EXPECT_NE(expected.back().fuel_remaining, int64_t{1} << 50);
  }
}

TEST(WovenPlacement, TreeSeesWhatBlockStepsSeeAtEveryCall) {
  Placement tree(PLACEMENT_TREE_LIBRARY), blocks(PLACEMENT_BLOCKS_LIBRARY);
  expect_same_observations(tree, blocks);
}

// Both sides are O0 builds, so placement is compared within one optimisation level.
TEST(WovenPlacement, TreeSeesWhatBlockStepsSeeAtEveryCallAtO0) {
  Placement tree(PLACEMENT_TREE_O0_LIBRARY), blocks(PLACEMENT_BLOCKS_O0_LIBRARY);
  expect_same_observations(tree, blocks);
}

}  // namespace
