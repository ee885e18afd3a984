// Prints the fuel, heap requests and bytes that one entry_point call charges
// for each of a few hyperparameter texts (and any given on the command line),
// around an algorithm slot that does nothing. Not a test: the figures depend
// on target and build.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "metering/counters.h"
#include "vector_search_plugin.h"

namespace {

// Heap requests through operator new while a call runs: metered code reaches
// the heap that way (the text buffer is the host's, freed with free()).
bool counting = false;
uint64_t requests = 0;

void* counted_allocation(std::size_t size) {
  if (counting) ++requests;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Text {
  std::string name;
  std::optional<std::string> text;
};

std::string numbered_keys(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += ",";
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

// Ten keys of 16 characters with short float values: 234 bytes.
std::string long_keys_with_floats() {
  const char* values[] = {"0.5", "1.5", "2.5", "0.25", "3.5", "4.5", "0.75", "5.5", "6.5", "1.25"};
  std::string text = "{";
  for (int i = 0; i < 10; ++i) {
    if (i != 0) text += ",";
    char key[17];
    std::snprintf(key, sizeof key, "hyperparameter%02d", i);
    text += "\"" + std::string(key) + "\":" + values[i];
  }
  return text + "}";
}

template <class Block>
Block* host_block() {
  auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
  block->share_count = 2;  // the host keeps one, so the call frees nothing of it
  block->weak_count = 1;
  return block;
}

struct Figures {
  int64_t fuel;
  uint64_t heap_requests;
  int64_t bytes;
  std::string result;
};

// One call as a host makes it: the text in a malloc'ed buffer of its own
// size, shares of a stream and a module without a context (no driver).
Figures measure(const std::optional<std::string>& text) {
  PluginHyperparameters record{PLUGIN_HYPERPARAMETERS_ABSENT, nullptr, 0};
  if (text) {
    record.capacity = record.length = text->size();
    record.data = static_cast<uint8_t*>(std::malloc(text->empty() ? 1 : text->size()));
    std::memcpy(record.data, text->data(), text->size());
    if (text->empty()) std::free(record.data), record.capacity = 0;
  }
  auto* stream = host_block<PluginCudaStreamBlock>();
  auto* module = host_block<PluginCudaModuleBlock>();
  const int64_t fuel_before = __fuel_remaining;
  const int64_t bytes_before = __total_memory_usage;
  requests = 0;
  counting = true;
  PluginError* error = entry_point(nullptr, nullptr, nullptr, &record, module, stream, nullptr);
  counting = false;
  Figures figures{fuel_before - __fuel_remaining, requests, __total_memory_usage - bytes_before, ""};
  if (error != nullptr) {
    size_t length = 0;
    const char* message = plugin_error_message(error, &length);
    figures.result.assign(message, length);
    plugin_error_release(error);
  }
  std::free(stream);
  std::free(module);
  return figures;
}

void print_help(const char* program) {
  std::printf(
      "usage: %s [--help] [TEXT...]\n"
      "Calls entry_point once per hyperparameter text over a slot that does nothing\n"
      "and prints, per call, the fuel charged, the heap requests (operator new) and\n"
      "the bytes allocated by metered code. Standard texts first, then each TEXT.\n"
      "A call's panic report (a refused text) goes to standard error.\n",
      program);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Text> texts = {
      {"absent", std::nullopt},
      {"{\"a\":1}", "{\"a\":1}"},
      {"10 keys k0..k9", numbered_keys(10)},
      {"100 keys k0..k99", numbered_keys(100)},
      {"10 long keys, floats", long_keys_with_floats()},
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      print_help(argv[0]);
      return 0;
    }
    texts.push_back({"argument " + std::to_string(i), std::string(argv[i])});
  }
  __fuel_remaining = INT64_MAX / 2;  // measure, never overdraw
  // A first call makes what the process makes once.
  static_cast<void>(measure(std::nullopt));
  std::printf("%-22s %6s %8s %14s %10s  %s\n", "text", "length", "fuel", "heap requests", "heap bytes",
              "result");
  for (const Text& t : texts) {
    const Figures f = measure(t.text);
    std::printf("%-22s %6zu %8" PRId64 " %14" PRIu64 " %10" PRId64 "  %s\n", t.name.c_str(),
                t.text ? t.text->size() : size_t{0}, f.fuel, f.heap_requests, f.bytes,
                f.result.c_str());
  }
  return 0;
}
