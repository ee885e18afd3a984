// entry_point with the real slot while the heap fails: each allocation of a
// call fails in turn (only that one, or that one and every later one), in a
// child process each. Without an allocation-failure handler the host must
// always get an error back, never an exception or an abort, and find the
// shares it handed over released; with a handler installed, the handler
// decides what a failure does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "metering/counters.h"
#include "vector_search_plugin.h"

namespace {

enum class Failing { nothing, only_the_point, from_the_point_on };

// Which allocation of the call fails. Allocations are numbered from 1 while
// `counting` is set, that is during the call only.
struct HeapFaults {
  bool counting = false;
  Failing mode = Failing::nothing;
  uint64_t point = 0;
  uint64_t seen = 0;
};
HeapFaults faults;

bool next_allocation_fails() {
  if (!faults.counting) return false;
  const uint64_t number = ++faults.seen;
  switch (faults.mode) {
    case Failing::only_the_point: return number == faults.point;
    case Failing::from_the_point_on: return number >= faults.point;
    case Failing::nothing: return false;
  }
  return false;
}

// What the C++ runtime's operator new does, over a heap that fails on demand:
// a failed request asks the installed handler, or throws without one.
void* allocate(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (!next_allocation_fails()) {
      void* p = nullptr;
      if (posix_memalign(&p, alignment, size == 0 ? 1 : size) == 0) return p;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

// The C++ runtime's nothrow forms call these; its deletes call free().
void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}

// Under AddressSanitizer: these replacements hand blocks to free(), as the
// host contract allows (glibc's operator new is malloc).
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0";
}

namespace {

constexpr const char* kPanicResult = "Panic occurred calling solve_challenge";

template <class Block>
Block* host_block() {
  auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
  block->share_count = 2;  // the host keeps one
  block->weak_count = 1;
  return block;
}

// Statuses a child ends with besides 0 (the expected outcome).
enum ChildStatus : int {
  kNoError = 10,
  kOtherMessage = 11,
  kSharesNotReleased = 12,
  kHandlerNotAsked = 13,
  kExceptionEscaped = 14,
};

struct Call {
  std::optional<std::string> message;  // absent for success
  bool shares_released = false;
};

// One call as a host makes it: the text in a malloc'ed buffer, shares of a
// stream and a module without a context (their release calls no driver).
Call call_entry_point(const std::optional<std::string>& text) {
  PluginHyperparameters record{PLUGIN_HYPERPARAMETERS_ABSENT, nullptr, 0};
  if (text) {
    record.capacity = record.length = text->size();
    record.data = static_cast<uint8_t*>(std::malloc(text->size()));
    std::memcpy(record.data, text->data(), text->size());
  }
  auto* stream = host_block<PluginCudaStreamBlock>();
  auto* module = host_block<PluginCudaModuleBlock>();
  faults.seen = 0;
  faults.counting = true;
  PluginError* error = entry_point(nullptr, nullptr, nullptr, &record, module, stream, nullptr);
  faults.counting = false;
  Call call;
  call.shares_released = stream->share_count == 1 && module->share_count == 1;
  std::free(stream);
  std::free(module);
  if (error != nullptr) {
    size_t length = 0;
    const char* message = plugin_error_message(error, &length);
    call.message = std::string(message, length);
    plugin_error_release(error);
  }
  return call;
}

int handler_calls = 0;

// A handler that makes memory available again: the failed request is retried.
void give_memory_back() {
  ++handler_calls;
  faults.counting = false;
}

// In the child: the call with the given failure; the status says how it went.
[[noreturn]] void run_child(const std::optional<std::string>& text, Failing mode, uint64_t point,
                            bool with_handler, const std::string& unfailed_message) {
  // Panic reports of the failed calls are not under test.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  faults.mode = mode;
  faults.point = point;
  if (with_handler) std::set_new_handler(give_memory_back);
  Call call;
  try {
    call = call_entry_point(text);
  } catch (...) {
    _exit(kExceptionEscaped);
  }
  if (!call.message) _exit(kNoError);
  if (!call.shares_released) _exit(kSharesNotReleased);
  if (with_handler) {
    // The handler gave the memory back: the call went on as if nothing failed.
    if (handler_calls != 1) _exit(kHandlerNotAsked);
    _exit(*call.message == unfailed_message ? 0 : kOtherMessage);
  }
  _exit(*call.message == kPanicResult ? 0 : kOtherMessage);
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case kNoError: return "returned success";
    case kOtherMessage: return "returned another error";
    case kSharesNotReleased: return "left a share unreleased";
    case kHandlerNotAsked: return "did not ask the handler once";
    case kExceptionEscaped: return "let an exception out";
    default: return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
}

struct Case {
  const char* name;
  std::optional<std::string> text;
};

const Case kCases[] = {
    {"no hyperparameters", std::nullopt},
    {"nested values", R"({"a":[1,2,{"b":"x"}],"c":{"d":null}})"},
    {"strings on the heap", R"({"a key longer than a short string":"and a value longer still"})"},
    {"a number the reader refuses", R"({"a":1e400})"},
    {"not an object", "[1]"},
};

struct Mode {
  const char* name;
  Failing failing;
  bool with_handler;
};

const Mode kModes[] = {
    {"only that allocation fails", Failing::only_the_point, false},
    {"it and every later one fail", Failing::from_the_point_on, false},
    {"only that one fails, a handler gives memory back", Failing::only_the_point, true},
    {"every later one fails, a handler gives memory back", Failing::from_the_point_on, true},
};

TEST(AllocationFailure, EveryPointOfACallGivesTheHostAnError) {
  __fuel_remaining = int64_t{1} << 40;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The first call makes whatever the process makes once; the second one
    // counts the allocations that every call makes.
    static_cast<void>(call_entry_point(c.text));
    const Call unfailed = call_entry_point(c.text);
    const uint64_t points = faults.seen;
    ASSERT_TRUE(unfailed.message.has_value());
    ASSERT_GT(points, 0u);
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(mode.name);
      std::vector<std::string> faulty;
      for (uint64_t point = 1; point <= points; ++point) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) run_child(c.text, mode.failing, point, mode.with_handler, *unfailed.message);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          faulty.push_back("point " + std::to_string(point) + " of " + std::to_string(points) +
                           ": " + describe(status));
        }
      }
      EXPECT_EQ(faulty, std::vector<std::string>{});
    }
  }
}

}  // namespace
