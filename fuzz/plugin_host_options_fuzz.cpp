// plugin-host's command line as a function over argv: the input is split at
// NUL bytes into arguments. A refusal carries a message; an accepted command
// line keeps the rules the parser promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.hpp"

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
  // The parser reads the file it is given: keep it to the working directory,
  // away from devices and endless files.
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--hyperparameters-file" && args[i + 1].find('/') != std::string::npos) return -1;
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  plugin_host::UsageError error;
  const std::optional<plugin_host::Options> options =
      plugin_host::parse_options(static_cast<int>(args.size()), argv.data(), error);
  if (!options) {
    if (error.message.empty()) std::abort();
    return 0;
  }
  const bool scores = options->solution || options->solution_indexes || options->nearest_solution;
  if (options->seed_hex.has_value() != options->track.has_value()) std::abort();
  if (scores && !options->seed_hex) std::abort();
  if (options->no_gpu && (options->seed_hex || options->module || options->fuel_check ||
                          options->device_memory_limit)) {
    std::abort();
  }
  return 0;
}
