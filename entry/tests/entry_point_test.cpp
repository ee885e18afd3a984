// entry_point over a spy slot, linked in-process from the plug-in's own
// metered objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gpu_test_objects.hpp"
#include "metering/counters.h"
#include "metering/test_access.h"
#include "plugin_error.hpp"
#include "spy_slot.hpp"
#include "vector_search_plugin.h"

// The watched blocks freed through sized operator delete, in order: that is
// how a share's last release frees its block.
namespace {
std::array<const void*, 2> watched_blocks;
std::array<const void*, 8> freed_blocks;
size_t freed_count = 0;
}  // namespace

void operator delete(void* p, std::size_t) noexcept {
  if ((p == watched_blocks[0] || p == watched_blocks[1]) && freed_count < freed_blocks.size()) {
    freed_blocks[freed_count++] = p;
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


struct Outcome {
  std::string result;  // "" for success
  int64_t memory_delta;
  std::vector<const void*> freed;
  std::string report;  // standard error during the call
};

// One call as a host makes it: the text (if any) in a malloc'ed buffer of
// `capacity` bytes, last shares of a module and a stream.
// With capacity 0 the data pointer is junk: nothing may be read or freed.
Outcome call_entry_point(const std::optional<std::string>& text, uint64_t capacity,
                         PluginCudaModuleBlock* module, PluginCudaStreamBlock* stream) {
  PluginHyperparameters record{PLUGIN_HYPERPARAMETERS_ABSENT, nullptr, 0};
  if (text) {
    record.capacity = capacity;
    record.length = text->size();
    if (capacity == 0) {
      record.data = reinterpret_cast<uint8_t*>(uintptr_t{0x10});
    } else {
      record.data = static_cast<uint8_t*>(std::malloc(capacity));
      std::memcpy(record.data, text->data(), text->size());
    }
  }
  spy_slot::record = {};
  watched_blocks = {module, stream};
  freed_count = 0;
  testing::internal::CaptureStderr();
  const int64_t before = __curr_memory_usage;
  PluginError* error = entry_point(nullptr, nullptr, nullptr, &record, module, stream, nullptr);
  Outcome outcome;
  outcome.memory_delta = __curr_memory_usage - before;
  outcome.report = testing::internal::GetCapturedStderr();
  outcome.freed.assign(freed_blocks.begin(), freed_blocks.begin() + freed_count);
  EXPECT_EQ(metering_test_pending_fuel(), 0);
  EXPECT_EQ(metering_test_pending_signature(), 0u);
  if (error != nullptr) {
    size_t length = 0;
    const char* message = plugin_error_message(error, &length);
    outcome.result.assign(message, length);
    EXPECT_EQ(std::strlen(message), length);
    plugin_error_release(error);
  }
  return outcome;
}

std::string nested_objects(int levels) {
  std::string text;
  for (int i = 1; i < levels; ++i) text += "{\"a\":";
  text += "{}";
  text += std::string(levels - 1, '}');
  return text;
}

std::string nested_arrays_in_object(int levels) {
  return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

struct HyperparameterCase {
  const char* name;
  std::optional<std::string> text;
  // What the algorithm received, or nullptr when it must not be called.
  const char* received;
};

const std::vector<HyperparameterCase>& hyperparameter_cases() {
  static const std::vector<HyperparameterCase> cases = {
      {"absent", std::nullopt, "absent"},
      {"empty object", "{}", "{}"},
      {"empty object in whitespace", " \t\r\n{}\n \t\r", "{}"},
      {"last duplicate wins", R"({"a":1,"b":true,"a":[2]})", R"({"a":[2],"b":true})"},
      {"keys in byte order", "{\"\xC3\xA9\":1,\"z\":2,\"Z\":3}", "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}"},
      {"127 levels of objects", nested_objects(127), "*"},
      {"127 levels with arrays", nested_arrays_in_object(127), "*"},
      {"128 levels of objects", nested_objects(128), nullptr},
      {"128 levels with arrays", nested_arrays_in_object(128), nullptr},
      {"brackets inside a string do not nest", "{\"a\":\"" + std::string(200, '[') + "\\\"{\"}",
       "*"},
      {"top-level array", "[1]", nullptr},
      {"top-level string", R"("{}")", nullptr},
      {"top-level number", "1", nullptr},
      {"top-level true", "true", nullptr},
      {"top-level false", "false", nullptr},
      {"top-level null", " null", nullptr},
      {"second object", "{}{}", nullptr},
      {"trailing letter", "{} x", nullptr},
      {"trailing form feed", "{}\f", nullptr},
      {"trailing NUL byte", std::string("{}\0x", 4), nullptr},
      {"leading form feed", "\f{}", nullptr},
      {"leading byte-order mark", "\xEF\xBB\xBF{}", nullptr},
      {"empty text", "", nullptr},
      {"only whitespace", " \n\t\r", nullptr},
      {"malformed value", R"({"a":})", nullptr},
      {"unterminated object", R"({"a":1)", nullptr},
      {"number too large for the reader", R"({"a":1e400})", nullptr},
      {"number below the smallest double is zero", R"({"a":1e-400,"b":-0.5e-999})", R"({"a":0.0,"b":-0.0})"},
      {"integers at the edges of 64 bits",
       R"({"a":-9223372036854775808,"b":18446744073709551615,"c":18446744073709551616})",
       R"({"a":-9223372036854775808,"b":18446744073709551615,"c":1.8446744073709552e+19})"},
      {"escapes and surrogate pairs", R"({"\u00e9":"\ud83d\ude00\n\/\""})",
       "{\"\xC3\xA9\":\"\xF0\x9F\x98\x80\\n/\\\"\"}"},
      {"a repeated key replaces a container", R"({"a":{"b":[1,{"c":2}]},"a":3})", R"({"a":3})"},
      {"lone trailing surrogate", R"({"a":"\udc00"})", nullptr},
      {"leading surrogate without its pair", R"({"a":"\ud800x"})", nullptr},
      {"overlong UTF-8", "{\"a\":\"\xC0\x80\"}", nullptr},
      {"control character in a string", "{\"a\":\"\t\"}", nullptr},
      {"trailing comma", R"({"a":1,})", nullptr},
      {"truncated literal", R"({"a":tru})", nullptr},
      {"negative number too large for the reader", R"({"a":-1e400})", nullptr},
  };
  return cases;
}

class EntryPoint : public testing::Test {
 protected:
  // gtest's destructor is noexcept; releasing the context cannot panic, the
  // driver being bound by then.
  ~EntryPoint() noexcept override = default;
  void SetUp() override {
    ASSERT_TRUE(gpu_.ok());
    // Room for every call of a test; the budget itself is not under test here.
    __fuel_remaining = int64_t{1} << 40;
    spy_slot::panic_in_solve = false;
    // What the library keeps after a call, per path: the error object (less
    // the shares' blocks it frees). Measured on calls that hand over no text
    // buffer; the second one also shows that an empty text without a buffer
    // (junk pointer, capacity 0) frees nothing.
    kept_declined_ = call(std::nullopt, 0).memory_delta;
    kept_panic_ = call(std::string(), 0).memory_delta;
  }

  Outcome call(const std::optional<std::string>& text, uint64_t capacity) {
    module_ = reinterpret_cast<PluginCudaModuleBlock*>(gpu_.module_block());
    stream_ = reinterpret_cast<PluginCudaStreamBlock*>(gpu_.stream_block());
    return call_entry_point(text, capacity, module_, stream_);
  }

  gpu_test_objects::Objects gpu_;
  PluginCudaModuleBlock* module_ = nullptr;
  PluginCudaStreamBlock* stream_ = nullptr;
  int64_t kept_declined_ = 0;
  int64_t kept_panic_ = 0;
};

TEST_F(EntryPoint, HyperparameterCases) {
  for (const HyperparameterCase& c : hyperparameter_cases()) {
    SCOPED_TRACE(c.name);
    // A buffer larger than the text: the whole capacity must be released.
    const uint64_t capacity = c.text ? c.text->size() + 9 : 0;
    const Outcome outcome = call(c.text, capacity);
    const bool refused = c.received == nullptr;

    EXPECT_EQ(outcome.result, refused ? kPanicResult : spy_slot::kDeclined);
    EXPECT_EQ(spy_slot::record.calls, refused ? 0 : 1);
    if (!refused && std::string(c.received) != "*") {
      EXPECT_EQ(spy_slot::record.hyperparameters, c.received);
    }
    EXPECT_EQ(outcome.memory_delta,
              (refused ? kept_panic_ : kept_declined_) - static_cast<int64_t>(capacity));
    // Both last shares released exactly once; after a parse failure by
    // entry_point itself, the module first. (The spy releases the stream first.)
    const std::vector<const void*> expected_order =
        refused ? std::vector<const void*>{module_, stream_}
                : std::vector<const void*>{stream_, module_};
    EXPECT_EQ(outcome.freed, expected_order);
    if (refused) {
      EXPECT_NE(outcome.report.find("panicked at"), std::string::npos) << outcome.report;
      EXPECT_NE(outcome.report.find("called `Result::unwrap()` on an `Err` value: "),
                std::string::npos)
          << outcome.report;
      EXPECT_NE(outcome.report.find("line "), std::string::npos) << outcome.report;
      EXPECT_NE(outcome.report.find("column "), std::string::npos) << outcome.report;
    } else {
      EXPECT_EQ(outcome.report, "");
    }
  }
}

TEST_F(EntryPoint, PassesBorrowedValuesThrough) {
  int challenge = 0, data = 0, ops = 0, host = 0;
  PluginHyperparameters record{PLUGIN_HYPERPARAMETERS_ABSENT, nullptr, 0};
  PluginError* error = entry_point(reinterpret_cast<const VectorSearchChallenge*>(&challenge), &data,
                                   &ops, &record, nullptr, nullptr, &host);
  ASSERT_NE(error, nullptr);
  plugin_error_release(error);
  EXPECT_EQ(spy_slot::record.challenge, &challenge);
  EXPECT_EQ(spy_slot::record.callback.data, &data);
  EXPECT_EQ(spy_slot::record.callback.ops, &ops);
  EXPECT_EQ(spy_slot::record.host_record, &host);
}

TEST_F(EntryPoint, PanicInTheAlgorithmBecomesTheGuardsError) {
  spy_slot::panic_in_solve = true;
  const int64_t kept = call(std::nullopt, 0).memory_delta;
  const std::string text = R"({"key":"a value long enough to live on the heap"})";
  const Outcome outcome = call(text, text.size());
  EXPECT_EQ(outcome.result, kPanicResult);
  EXPECT_EQ(spy_slot::record.calls, 1);
  EXPECT_NE(outcome.report.find("spy: asked to panic"), std::string::npos);
  // The parsed object is released while unwinding; only the error stays.
  EXPECT_EQ(outcome.memory_delta, kept - static_cast<int64_t>(text.size()));
  EXPECT_EQ(outcome.freed, (std::vector<const void*>{stream_, module_}));
}

}  // namespace
