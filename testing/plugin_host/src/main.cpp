// plugin-host: loads the plug-in as a host runtime does, makes the GPU objects
// (and optionally an instance), calls entry_point or help, and prints the
// outcome with every exported counter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "options.hpp"
#include "plugin_library.hpp"
#include "challenge_run.hpp"
#include "host_gpu.hpp"
#include "runtime/panic.hpp"
#include "vector_search/cluster_count.hpp"

namespace plugin_host {
namespace {

constexpr int kSetupFailed = 1;
constexpr int kUsage = 2;

struct Report {
  std::optional<std::string> result;  // the error's message; absent for success
  Counters counters{};
  std::optional<uint64_t> hyperparameters_capacity;
  bool has_instance = false;
  uint32_t num_queries = 0, vector_dims = 0, database_size = 0, num_clusters = 0;
  bool scored = false;
  std::optional<float> average_distance;
  std::optional<std::string> evaluation_error;
};

void print_report(const Report& report, bool json) {
  const Counters& c = report.counters;
  if (!json) {
    std::printf("result: %s\n", report.result ? report.result->c_str() : "success");
    std::printf("fuel_remaining: %lld\nruntime_signature: %llu\n", (long long)c.fuel_remaining,
                (unsigned long long)c.runtime_signature);
    std::printf("curr_memory_usage: %lld\ntotal_memory_usage: %lld\nmax_memory_usage: %lld\n",
                (long long)c.curr_memory_usage, (long long)c.total_memory_usage,
                (long long)c.max_memory_usage);
    std::printf("nuvex_fuel_used: %llu\nnuvex_runtime_signature: %llu\n",
                (unsigned long long)c.nuvex_fuel_used, (unsigned long long)c.nuvex_runtime_signature);
    std::printf("nuvex_host_memory_used: %llu\nnuvex_device_memory_used: %llu\n",
                (unsigned long long)c.nuvex_host_memory_used,
                (unsigned long long)c.nuvex_device_memory_used);
    if (report.has_instance) {
      std::printf("instance: num_queries=%u vector_dims=%u database_size=%u num_clusters=%u\n",
                  report.num_queries, report.vector_dims, report.database_size, report.num_clusters);
    }
    if (report.average_distance) std::printf("average_distance: %.9g\n", *report.average_distance);
    if (report.evaluation_error) std::printf("evaluation_error: %s\n", report.evaluation_error->c_str());
    return;
  }
  nlohmann::ordered_json out;
  out["result"] = report.result ? nlohmann::ordered_json(*report.result) : nullptr;
  out["fuel_remaining"] = c.fuel_remaining;
  out["runtime_signature"] = c.runtime_signature;
  out["curr_memory_usage"] = c.curr_memory_usage;
  out["total_memory_usage"] = c.total_memory_usage;
  out["max_memory_usage"] = c.max_memory_usage;
  out["nuvex_fuel_used"] = c.nuvex_fuel_used;
  out["nuvex_runtime_signature"] = c.nuvex_runtime_signature;
  out["nuvex_host_memory_used"] = c.nuvex_host_memory_used;
  out["nuvex_device_memory_used"] = c.nuvex_device_memory_used;
  out["hyperparameters_capacity"] = report.hyperparameters_capacity
                                        ? nlohmann::ordered_json(*report.hyperparameters_capacity)
                                        : nullptr;
  if (report.has_instance) {
    out["instance"] = {{"num_queries", report.num_queries},
                       {"vector_dims", report.vector_dims},
                       {"database_size", report.database_size},
                       {"num_clusters", report.num_clusters}};
    out["average_distance"] = report.average_distance
                                  ? nlohmann::ordered_json(*report.average_distance)
                                  : nullptr;
    out["evaluation_error"] = report.evaluation_error
                                  ? nlohmann::ordered_json(*report.evaluation_error)
                                  : nullptr;
  }
  std::cout << out.dump() << std::endl;
}

// The record entry_point takes over: the text in a malloc'ed buffer (the
// plug-in frees it), or the marker for "no hyperparameters".
PluginHyperparameters make_record(const std::optional<std::string>& text) {
  PluginHyperparameters record{PLUGIN_HYPERPARAMETERS_ABSENT, nullptr, 0};
  if (!text) return record;
  record.capacity = text->size();
  record.length = text->size();
  if (!text->empty()) {
    record.data = static_cast<uint8_t*>(std::malloc(text->size()));
    if (record.data == nullptr) std::abort();
    std::memcpy(record.data, text->data(), text->size());
  }
  return record;
}

int fail_setup(const std::string& what) {
  std::fprintf(stderr, "plugin-host: %s\n", what.c_str());
  return kSetupFailed;
}

int run(const Options& options) {
  std::string error;
  const std::string path = options.library.value_or(default_library_path());
  std::optional<PluginLibrary> library = PluginLibrary::open(path, error);
  if (!library) return fail_setup("cannot use the plug-in " + path + ": " + error);
  if (options.fuel) *library->fuel_remaining = *options.fuel;

  Report report;
  if (options.help_text) {
    library->help();
    std::fflush(stdout);
    report.counters = library->read_counters();
    print_report(report, options.json);
    return 0;
  }

  PluginCudaStreamBlock* stream_block = nullptr;
  PluginCudaModuleBlock* module_block = nullptr;
  std::optional<HostGpu> gpu;
  const void* challenge = nullptr;
  std::optional<vector_search::Challenge> instance;
  if (options.no_gpu) {
    const DriverlessBlocks blocks = make_driverless_blocks();
    stream_block = blocks.stream;
    module_block = blocks.module;
  } else {
    try {
      GpuRequest request{options.module.value_or(PLUGIN_HOST_DEFAULT_MODULE), options.fuel_check,
                         options.device_memory_limit};
      gpu = set_up_gpu(request, error);
      if (!gpu) return fail_setup("setting up the GPU: " + error);
      if (options.seed_hex) {
        std::optional<vector_search::Seed> seed = parse_seed(*options.seed_hex);
        if (!seed) return fail_setup("--seed needs 64 hexadecimal digits");
        instance = generate(*seed, *options.track, *gpu, error);
        if (!instance) return fail_setup(error);
        challenge = &*instance;
      }
    } catch (const rt::Panic&) {
      // The report is on standard error already.
      return fail_setup("panic while setting up the GPU");
    }
    stream_block = hand_over(gpu->stream);
    module_block = hand_over(gpu->module);
  }

  PluginHyperparameters record = make_record(options.hyperparameters);
  if (options.hyperparameters) report.hyperparameters_capacity = record.capacity;
  PluginError* result =
      library->entry_point(static_cast<const VectorSearchChallenge*>(challenge), nullptr, nullptr,
                           &record, module_block, stream_block, nullptr);
  report.counters = library->read_counters();
  if (result != nullptr) {
    size_t length = 0;
    const char* message = plugin_error_message(result, &length);
    report.result = std::string(message, length);
    plugin_error_release(result);
  }

  if (instance) {
    report.has_instance = true;
    report.num_queries = instance->num_queries();
    report.vector_dims = instance->vector_dims();
    report.database_size = instance->database_size();
    report.num_clusters = vector_search::cluster_count(instance->seed(), instance->database_size());
    try {
      if (options.solution) {
        const Score score = score_solution_text(*instance, *options.solution, *gpu);
        report.average_distance = score.average_distance;
        report.evaluation_error = score.error;
      } else if (options.solution_indexes || options.nearest_solution) {
        std::vector<uint64_t> indexes;
        if (options.solution_indexes) {
          indexes = *options.solution_indexes;
        } else if (auto nearest = nearest_indexes(*instance, *gpu, error)) {
          indexes = std::move(*nearest);
        } else {
          report.evaluation_error = error;
        }
        if (!report.evaluation_error) {
          const Score score = score_indexes(*instance, std::move(indexes), *gpu);
          report.average_distance = score.average_distance;
          report.evaluation_error = score.error;
        }
      }
    } catch (const rt::Panic& panic) {
      report.evaluation_error = "panic: " + panic.message();
    }
  }
  print_report(report, options.json);
  return 0;
}

}  // namespace
}  // namespace plugin_host

int main(int argc, char** argv) {
  plugin_host::UsageError usage;
  std::optional<plugin_host::Options> options = plugin_host::parse_options(argc, argv, usage);
  if (!options) {
    std::fprintf(stderr, "plugin-host: %s\n%s", usage.message.c_str(), plugin_host::usage_text);
    return plugin_host::kUsage;
  }
  return plugin_host::run(*options);
}
