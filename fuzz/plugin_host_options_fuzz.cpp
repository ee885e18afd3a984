// plugin-host's command line as a function over argv: the input is split at
// NUL bytes into arguments. A refusal carries a message; an accepted command
// line keeps the rules the parser promises, and --help or --version stands
// alone. A text option that names a file is read as the program reads it,
// for names in the working directory only (away from devices and endless
// files).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.hpp"
#include "vector_search/generate.hpp"

namespace {

void read_if_local(const std::optional<plugin_host::TextOption>& text) {
  if (!text || !text->from_file || text->value.find('/') != std::string::npos) return;
  const auto contents = plugin_host::read_text(*text);
  if (!contents && contents.error().message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"plugin-host"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size != 0) args.push_back(std::move(current));
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  const auto options = plugin_host::parse_options(static_cast<int>(args.size()), argv.data());
  if (!options) {
    if (options.error().message.empty()) std::abort();
    return 0;
  }
  // --help and --version answer alone: nothing else of the command line is
  // kept, but the plug-in --version reads, a file as for a run.
  if (options->action != plugin_host::Action::run) {
    if (options->fuel || options->hyperparameters || options->json || options->instance || options->solution ||
        options->solution_indexes || options->nearest_solution) {
      std::abort();
    }
    if (options->library && (options->action != plugin_host::Action::show_version ||
                             options->library->find('/') == std::string::npos)) {
      std::abort();
    }
    return 0;
  }
  const int solutions = options->solution.has_value() + options->solution_indexes.has_value() +
                        options->nearest_solution;
  if (solutions > 1 || (solutions == 1 && !options->instance)) std::abort();
  // An instance that generation would refuse is refused on the command line.
  if (options->instance && !vector_search::check_track(options->instance->track)) std::abort();
  if (options->no_gpu && (options->instance || options->module || options->fuel_check ||
                          options->device_memory_limit)) {
    std::abort();
  }
  // The library loaded is the file checked: never a name for the loader to
  // search; and only the profiling plug-in writes a count file.
  if (options->library && options->library->find('/') == std::string::npos) std::abort();
  if (options->profile && options->library) std::abort();
  read_if_local(options->hyperparameters);
  read_if_local(options->solution);
  return 0;
}
