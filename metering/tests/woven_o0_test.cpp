// The same fixture built at -O0 (optnone everywhere): woven, charged and
// counted like the optimised build, predicted from its own manifest.
#include <dlfcn.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "manifest_reader.h"

namespace {

// T may be a data pointer or a function pointer. Nothing checks it against the library's
// definition, so the caller has to name the exact type.
template <class T>
T symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  EXPECT_NE(address, nullptr) << name;
  return reinterpret_cast<T>(address);
}

TEST(WovenAtO0, ChargesCommitsAndCountsHeapRequests) {
  const metering_test::Manifest manifest = metering_test::read_manifests(FIXTURE_O0_MANIFEST_DIR);
  const metering_test::Block& step = manifest.single_block("fixture_step");
  ASSERT_GT(step.cost, 0u);
  EXPECT_EQ(manifest.single_block("fixture_nothing").cost, 0u);

  // Local, with its own runtime copy.
  void* library = dlopen(FIXTURE_O0_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // These point into the library's own copy of the counters, so a value written here is the budget
  // its woven code draws on.
  auto* fuel = symbol<int64_t*>(library, "__fuel_remaining");
  auto* signature = symbol<uint64_t*>(library, "__runtime_signature");
  auto* total = symbol<int64_t*>(library, "__total_memory_usage");
  auto* current = symbol<int64_t*>(library, "__curr_memory_usage");
  auto fixture_step = symbol<void (*)(volatile int*)>(library, "fixture_step");
  auto fixture_grow_string = symbol<size_t (*)(size_t)>(library, "fixture_grow_string");
  auto pending_fuel = symbol<int64_t (*)()>(library, "metering_test_pending_fuel");

  volatile int sink = 0;
  *fuel = 1'000'000;
  const uint64_t start = *signature;
  fixture_step(&sink);
  EXPECT_EQ(*fuel, 1'000'000 - static_cast<int64_t>(step.cost));
  EXPECT_EQ(*signature, start ^ step.key);
  EXPECT_EQ(pending_fuel(), 0);

  // A string of 100 characters outgrows the buffer inside std::string, so growth has to allocate.
  // The total is only bounded from below, because smaller buffers from earlier growth steps count
  // too: a final capacity of 120 means at least 121 bytes. The current count returns to where it
  // stood once the string has released everything.
  const int64_t total_before = *total, current_before = *current;
  const size_t capacity = fixture_grow_string(100);
  EXPECT_GE(*total - total_before, static_cast<int64_t>(capacity + 1));
  EXPECT_EQ(*current, current_before);
}

}  // namespace
