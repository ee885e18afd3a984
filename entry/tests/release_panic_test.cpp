// entry_point with the real slot in a process where no driver can be found:
// the first driver call, the binding inside a share's release, panics. The
// host must get the guard's error back, never lose its process, and find
// every share it handed over released exactly once.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "metering/counters.h"
#include "vector_search_plugin.h"

// The watched blocks freed through sized operator delete, in order: that is
// how a share's last release frees its block.
namespace {
std::array<const void*, 2> watched_blocks;
std::vector<const void*> freed_blocks;
}  // namespace

// A block is watched until its first free: the allocator may hand the same
// address out again at once, and a later block there is not the host's.
void operator delete(void* p, std::size_t) noexcept {
  for (const void*& watched : watched_blocks) {
    if (p != nullptr && p == watched) {
      freed_blocks.push_back(p);
      watched = nullptr;
      break;
    }
  }
  std::free(p);
}

// Under AddressSanitizer: this replacement hands blocks from operator new to
// free(), as the host contract allows (glibc's operator new is malloc), which
// the sanitizer's allocator check would report as a mismatch.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0";
}

namespace {

constexpr const char* kPanicResult = "Panic occurred calling solve_challenge";

// Blocks as a host makes them: malloc'ed, weak count 1, handles of a device
// the library has never seen through its own driver.
template <class Block>
Block* host_block(uint64_t shares) {
  auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
  block->share_count = shares;
  block->weak_count = 1;
  return block;
}

PluginCudaContextBlock* host_context(uint64_t shares) {
  auto* block = host_block<PluginCudaContextBlock>(shares);
  block->value.context_handle = reinterpret_cast<void*>(0x8000);
  block->value.event_tracking = 1;
  return block;
}

struct Case {
  const char* name;
  std::optional<std::string> hyperparameters;
  uint64_t module_shares_kept;  // by the host, beside the one it hands over
  bool module_freed_first;      // unwinding a parse failure releases the module first
};

TEST(ReleasePanic, ReachesTheGuardWithEveryShareReleasedOnce) {
  __fuel_remaining = int64_t{1} << 40;
  const Case cases[] = {
      {"the stream's release panics, then the module's", std::nullopt, 0, false},
      {"the stream's release panics, the host keeps the module", std::nullopt, 1, false},
      {"releases panic while a parse failure unwinds", "[1]", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginCudaContextBlock* context = host_context(3);  // the test's, the stream's, the module's
    auto* stream = host_block<PluginCudaStreamBlock>(1);
    stream->value.context = context;
    stream->value.stream_handle = reinterpret_cast<void*>(0x5000);
    auto* module = host_block<PluginCudaModuleBlock>(1 + c.module_shares_kept);
    module->value.context = context;
    module->value.module_handle = reinterpret_cast<void*>(0x9000);

    PluginHyperparameters record{PLUGIN_HYPERPARAMETERS_ABSENT, nullptr, 0};
    if (c.hyperparameters) {
      record.capacity = record.length = c.hyperparameters->size();
      record.data = static_cast<uint8_t*>(std::malloc(record.capacity));
      std::memcpy(record.data, c.hyperparameters->data(), record.length);
    }
    watched_blocks = {stream, module};
    freed_blocks.clear();
    testing::internal::CaptureStderr();
    PluginError* error = entry_point(nullptr, nullptr, nullptr, &record, module, stream, nullptr);
    const std::string report = testing::internal::GetCapturedStderr();
    watched_blocks = {};

    ASSERT_NE(error, nullptr);
    size_t length = 0;
    EXPECT_EQ(std::string(plugin_error_message(error, &length)), kPanicResult);
    plugin_error_release(error);
    EXPECT_NE(report.find("Unable to dynamically load the \"cuda\" shared library"),
              std::string::npos)
        << report;
    std::vector<const void*> expected_frees;
    if (c.module_shares_kept == 0) {
      expected_frees = c.module_freed_first ? std::vector<const void*>{module, stream}
                                            : std::vector<const void*>{stream, module};
    } else {
      expected_frees = {stream};
      EXPECT_EQ(module->share_count, c.module_shares_kept);
    }
    EXPECT_EQ(freed_blocks, expected_frees);
    // Each destroyed object gave its context share back, panic or not.
    EXPECT_EQ(context->share_count, 1u + c.module_shares_kept);
    if (c.module_shares_kept != 0) std::free(module);
    std::free(context);  // the host's own; releasing it would look for the driver
  }
}

}  // namespace
