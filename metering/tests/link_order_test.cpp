// A metered caller of an inline function that an unmetered unit also emits
// charges the same fuel whichever object the linker sees first.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "manifest_reader.h"

namespace {

struct Library {
  void* handle;
  int (*probe)(int);
  int64_t* fuel_remaining;
};

Library open_library(const std::string& path) {
  // Local: each library keeps its own copy of the runtime's globals.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  // EXPECT_NE does not end the function after a failed load; the null members then stop the test
  // at its ASSERT on probe.
  if (handle == nullptr) return {nullptr, nullptr, nullptr};
  return {handle, reinterpret_cast<int (*)(int)>(dlsym(handle, "link_order_probe")),
          static_cast<int64_t*>(dlsym(handle, "__fuel_remaining"))};
}

// Reads the budget right before and after one call, which works because a metered function commits
// its pending fuel before it returns. For 5 the probe gives 35 + 0 + 1 = 36.
int64_t fuel_of_one_call(const Library& library) {
  const int64_t before = *library.fuel_remaining;
  EXPECT_EQ(library.probe(5), 5 * 7 + (5 >> 3) + 1);
  return before - *library.fuel_remaining;
}

TEST(LinkOrder, MeteredInlineCopiesDoNotDependOnLinkOrder) {
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "sanitizer checks split the probe and the inline copy into several blocks; "
                  "this test reads the cost of their single block";
#endif
  const metering_test::Manifest manifest = metering_test::read_manifests(LINK_ORDER_MANIFEST_DIR);
  // One probe call runs each of the two blocks once, so the fuel it takes is the sum of both
  // costs.
  const int64_t expected = static_cast<int64_t>(manifest.single_block("link_order_probe").cost +
                                                manifest.single_block("_Z13shared_inlinei.metered").cost);
  const Library metered_first = open_library(LINK_ORDER_METERED_FIRST);
  const Library unmetered_first = open_library(LINK_ORDER_UNMETERED_FIRST);
  ASSERT_NE(metered_first.probe, nullptr);
  ASSERT_NE(unmetered_first.probe, nullptr);
  // Equal addresses would mean that both handles share one budget, and the two measurements would
  // not be of separate libraries.
  ASSERT_NE(metered_first.fuel_remaining, unmetered_first.fuel_remaining);
  EXPECT_EQ(fuel_of_one_call(metered_first), expected);
  EXPECT_EQ(fuel_of_one_call(unmetered_first), expected);
}

}  // namespace
