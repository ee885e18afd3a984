// plugin-host: loads the plug-in as a host runtime does, makes the GPU objects
// (and optionally an instance), calls entry_point or help, and prints the
// outcome with every exported counter.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iostream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "captured_stdout.hpp"
#include "options.hpp"
#include "plugin_library.hpp"
#include "version_note.hpp"
#include "challenge_run.hpp"
#include "host_gpu.hpp"
#include "progress.hpp"
#include "errors/panic.hpp"
#include "vector_search/cluster_count.hpp"
#include "vector_search_plugin/version.h"

namespace plugin_host {
namespace {

// The plug-in and the GPU layer end the process with 87 (fuel overdrawn) and
// 82 (device-memory limit) on their own.
constexpr int kSetupFailed = 1;  // also: a failed evaluation, a report that could not be written
// For a bad command line, including a named file that cannot be used.
constexpr int kUsage = 2;

struct Report {
  std::optional<std::string> result;  // the error's message; absent for success
  int64_t fuel_budget = 0;            // __fuel_remaining just before the call
  Counters counters{};
  std::optional<uint64_t> hyperparameters_capacity;
  bool has_instance = false;
  uint32_t num_queries = 0, vector_dims = 0, database_size = 0, num_clusters = 0;
  bool scored = false;
  std::optional<float> average_distance;
  std::optional<std::string> evaluation_error;
  std::optional<std::string> help_text;  // what help printed, in --json mode
};

void print_text_report(const Report& report) {
  const Counters& c = report.counters;
  std::printf("result: %s\n", report.result ? report.result->c_str() : "success");
  std::printf("fuel_budget: %lld\n", (long long)report.fuel_budget);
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
}

// 0, or kSetupFailed: JSON strings hold Unicode only, so a message or a help
// text that is not UTF-8 cannot be reported exactly.
int print_json_report(const Report& report) {
  const Counters& c = report.counters;
  nlohmann::ordered_json out;
  out["result"] = report.result ? nlohmann::ordered_json(*report.result) : nullptr;
  out["fuel_budget"] = report.fuel_budget;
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
  if (report.help_text) out["help_text"] = *report.help_text;
  std::string text;
  try {
    text = out.dump();
  } catch (const nlohmann::json::type_error& error) {
    std::fprintf(stderr, "plugin-host: the report cannot be JSON: %s\n", error.what());
    return kSetupFailed;
  }
  std::cout << text << std::endl;
  return 0;
}

// 0, or kSetupFailed when the report cannot be written.
int print_report(const Report& report, bool json) {
  if (json) return print_json_report(report);
  print_text_report(report);
  return 0;
}

// The record entry_point takes over: the text in a malloc'ed buffer (the
// plug-in frees it), or the marker for "no hyperparameters".
PluginHyperparameters make_record(const std::optional<std::string>& text) {
  // Three cases: no text leaves the marker as capacity with a null pointer; an empty text has
  // capacity 0, length 0 and a null pointer; a 7-byte text has 7 for both and a copy without a
  // terminator. The marker is what tells the first case from the second.
  PluginHyperparameters record{PLUGIN_HYPERPARAMETERS_ABSENT, nullptr, 0};
  if (!text) return record;
  record.capacity = text->size();
  record.length = text->size();
  if (!text->empty()) {
    // Must come from malloc, since the receiver frees it.
    record.data = static_cast<uint8_t*>(std::malloc(text->size()));
    if (record.data == nullptr) std::abort();
    std::memcpy(record.data, text->data(), text->size());
  }
  return record;
}

// Returns the exit status so that callers can report and leave in one statement.
int fail_setup(const std::string& what) {
  std::fprintf(stderr, "plugin-host: %s\n", what.c_str());
  return kSetupFailed;
}

// The texts of the text options, files read.
struct Inputs {
  std::optional<std::string> hyperparameters;
  std::optional<std::string> solution;
};

// An option that was not given is a success holding no text, which keeps it distinct from a read
// that failed.
std::expected<std::optional<std::string>, UsageError> read_if_given(const std::optional<TextOption>& option) {
  if (!option) return std::nullopt;
  return read_text(*option);
}

// Every file the command line names is checked (or read) before anything
// runs: what cannot be used there is a bad command line.
std::expected<Inputs, UsageError> read_inputs(const Options& options) {
  if (options.library) {
    if (auto usable = check_readable_file("--library", *options.library); !usable) {
      return std::unexpected(usable.error());
    }
  }
  if (options.module) {
    if (auto usable = check_readable_file("--module", *options.module); !usable) {
      return std::unexpected(usable.error());
    }
  }
  // The profile is started here, before the plug-in is opened, and a failure to start it counts as
  // a usage error like an unreadable file.
  if (options.profile) {
    if (auto started = start_profile(*options.profile); !started) return std::unexpected(started.error());
  }
  auto hyperparameters = read_if_given(options.hyperparameters);
  if (!hyperparameters) return std::unexpected(hyperparameters.error());
  auto solution = read_if_given(options.solution);
  if (!solution) return std::unexpected(solution.error());
  return Inputs{std::move(*hyperparameters), std::move(*solution)};
}

std::expected<PluginLibrary, std::string> open_library(const Options& options) {
  std::string error;
  const std::string path = options.library.value_or(default_library_path());
  std::optional<PluginLibrary> library = PluginLibrary::open(path, error);
  if (!library) return std::unexpected("cannot use the plug-in " + path + ": " + error);
  if (options.fuel) *library->fuel_remaining = *options.fuel;
  return std::move(*library);
}

int call_help(const PluginLibrary& library, bool json) {
  Report report;
  report.fuel_budget = *library.fuel_remaining;
  if (json) {
    // help prints on its own; the object is all of standard output.
    std::expected<std::string, std::string> text = capture_stdout([&library] { library.help(); });
    if (!text) return fail_setup(text.error());
    report.help_text = std::move(*text);
  } else {
    library.help();
    std::fflush(stdout);
  }
  report.counters = library.read_counters();
  return print_report(report, json);
}

// What the host holds through the call: the GPU objects (null ones without a
// driver) and the instance made on them. Members release in reverse order,
// the instance's buffers before the host's shares.
struct HostObjects {
  HostGpu gpu;
  std::optional<vector_search::Challenge> instance;
};

// For the progress line only; generation works out its own size.
std::string describe_generation(const vector_search::Track& track) {
  // The database size as generation computes it, in 32 bits.
  const uint32_t database_size = track.num_queries * 100u;
  return "generating the instance: " + std::to_string(track.num_queries) + " queries, " +
         std::to_string(database_size) + " database vectors";
}

// Makes the GPU objects and then, if asked, the instance on them. Both ordinary failures and
// panics come back as text, so the caller has one error path.
std::expected<HostObjects, std::string> set_up_host_objects(const Options& options, Progress& progress) {
  // Returns before any driver call, and without an instance whatever the options say about one.
  if (options.no_gpu) return HostObjects{driverless_gpu(), std::nullopt};
  std::string error;
  try {
    GpuRequest request{options.module.value_or(PLUGIN_HOST_DEFAULT_MODULE), options.fuel_check,
                       options.device_memory_limit};
    progress.phase("setting up the GPU");
    std::optional<HostGpu> gpu = set_up_gpu(request, error);
    if (!gpu) return std::unexpected("setting up the GPU: " + error);
    // The GPU shares move into the result first, so that generation uses the shares that are
    // returned together with the instance.
    HostObjects objects{std::move(*gpu), std::nullopt};
    if (options.instance) {
      progress.phase(describe_generation(options.instance->track));
      objects.instance = generate(options.instance->seed, options.instance->track, objects.gpu, error);
      if (!objects.instance) return std::unexpected(error);
    }
    return objects;
  } catch (const rt::Panic&) {
    // The report is on standard error already.
    return std::unexpected("panic while setting up the GPU");
  }
}

void call_entry_point(const PluginLibrary& library, const HostObjects& objects,
                      const std::optional<std::string>& hyperparameters, Report& report) {
  PluginHyperparameters record = make_record(hyperparameters);
  if (hyperparameters) report.hyperparameters_capacity = record.capacity;
  const void* challenge = objects.instance ? &*objects.instance : nullptr;
  report.fuel_budget = *library.fuel_remaining;
  PluginError* result = library.entry_point(static_cast<const VectorSearchChallenge*>(challenge), nullptr, nullptr,
                                            &record, hand_over(objects.gpu.module), hand_over(objects.gpu.stream),
                                            nullptr);
  report.counters = library.read_counters();
  if (result != nullptr) {
    size_t length = 0;
    const char* message = plugin_error_message(result, &length);
    report.result = std::string(message, length);
    plugin_error_release(result);
  }
}

// The solution asked for, if any: a text, a list of indexes or the nearest
// vectors, computed on the host's own objects.
std::optional<Score> score_solution(const Options& options, const Inputs& inputs, const HostObjects& objects,
                                    Progress& progress) {
  // The instance must exist; run calls describe_instance, and through it this, only when it does.
  const vector_search::Challenge& instance = *objects.instance;
  // The first source given wins: text, then the list of indexes, then the exact search.
  if (inputs.solution) {
    progress.phase("scoring the solution");
    return score_solution_text(instance, *inputs.solution, objects.gpu);
  }
  if (options.solution_indexes) {
    progress.phase("scoring the solution");
    return score_indexes(instance, *options.solution_indexes, objects.gpu);
  }
  // No score asked for: both the average and the evaluation error stay absent.
  if (!options.nearest_solution) return std::nullopt;
  progress.start_count("finding the nearest database vector of each query", instance.num_queries());
  std::string error;
  // The callback runs on the search's threads, so progress.count is called concurrently.
  std::optional<std::vector<uint64_t>> nearest =
      nearest_indexes(instance, objects.gpu, error, [&progress](size_t done) { progress.count(done); });
  // A failed read-back is reported as an evaluation error, and the run still prints its report.
  if (!nearest) return Score{std::nullopt, error};
  progress.phase("scoring the solution");
  return score_indexes(instance, std::move(*nearest), objects.gpu);
}

// Runs after entry_point, whose counters are already in the report, so scoring work cannot change
// them.
void describe_instance(const Options& options, const Inputs& inputs, const HostObjects& objects, Report& report,
                       Progress& progress) {
  const vector_search::Challenge& instance = *objects.instance;
  report.has_instance = true;
  report.num_queries = instance.num_queries();
  report.vector_dims = instance.vector_dims();
  report.database_size = instance.database_size();
  report.num_clusters = vector_search::cluster_count(instance.seed(), instance.database_size());
  try {
    if (std::optional<Score> score = score_solution(options, inputs, objects, progress)) {
      report.average_distance = score->average_distance;
      report.evaluation_error = score->error;
    }
  } catch (const rt::Panic& panic) {
    // A panic while scoring is turned into report text, so the outcome of entry_point is not lost
    // with it.
    report.evaluation_error = "panic: " + panic.message();
  }
}

int run(const Options& options, const Inputs& inputs) {
  std::expected<PluginLibrary, std::string> library = open_library(options);
  if (!library) return fail_setup(library.error());
  if (options.help_text) return call_help(*library, options.json);

  // Only runs with an instance take long enough to watch, and only a person
  // at a terminal watches.
  Progress progress(stderr, options.instance.has_value() && isatty(STDERR_FILENO) == 1);
  std::expected<HostObjects, std::string> objects = set_up_host_objects(options, progress);
  if (!objects) return fail_setup(objects.error());
  Report report;
  progress.phase("calling entry_point");
  call_entry_point(*library, *objects, inputs.hyperparameters, report);
  if (objects->instance) describe_instance(options, inputs, *objects, report, progress);
  progress.finish();
  const int printed = print_report(report, options.json);
  if (report.evaluation_error) {
    std::fprintf(stderr, "plugin-host: evaluating the solution: %s\n", report.evaluation_error->c_str());
    return kSetupFailed;
  }
  return printed;
}

// One line, so that the error stays on the screen; the usage is one --help
// away (and would not help with a file that cannot be used).
int usage_failure(const UsageError& error, bool with_hint) {
  std::fprintf(stderr, "plugin-host: %s%s\n", error.message.c_str(), with_hint ? "; try plugin-host --help" : "");
  return kUsage;
}

// This program's version, then the plug-in's, from the note of the file a
// run would load.
int print_version(const Options& options) {
  std::printf("plugin-host %s\n", VECTOR_SEARCH_PLUGIN_VERSION);
  const std::string path = options.library.value_or(default_library_path());
  const auto note = read_version_note(path);
  if (!note) {
    std::fprintf(stderr, "plugin-host: no version of the plug-in %s: %s\n", path.c_str(), note.error().c_str());
    return kSetupFailed;
  }
  std::printf("plug-in %s, read from its version note:\n"
              "  version %u.%u.%u, host contract %u, metering seed 0x%016llx\n",
              path.c_str(), note->version_major, note->version_minor, note->version_patch, note->contract_version,
              static_cast<unsigned long long>(note->metering_seed));
  return 0;
}

// What was written to standard output must have arrived: a full disk fails
// the run rather than passing for success.
int with_output_written(int status) {
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return status;
  // An earlier write failed: its errno is long gone.
  std::fprintf(stderr, "plugin-host: writing standard output: %s\n",
               flushed ? "write error" : std::strerror(errno));
  // A failure status already set is kept, so the first cause is the one the caller sees.
  return status == 0 ? kSetupFailed : status;
}

int answer(const Options& options) {
  if (options.action == Action::show_version) return print_version(options);
  std::fputs(usage_text, stdout);
  return 0;
}

}  // namespace
}  // namespace plugin_host

int main(int argc, char** argv) {
  using namespace plugin_host;
  const auto options = parse_options(argc, argv);
  if (!options) return usage_failure(options.error(), true);
  if (options->action != Action::run) return with_output_written(answer(*options));
  // The command line was well formed; only a named file failed.
  const auto inputs = read_inputs(*options);
  if (!inputs) return usage_failure(inputs.error(), false);
  return with_output_written(run(*options, *inputs));
}
