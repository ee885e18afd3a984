// plugin-host's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plugin_host {

struct Options {
  std::optional<std::string> library;  // default: the plug-in beside the program
  std::optional<int64_t> fuel;
  std::optional<std::string> hyperparameters;  // from --hyperparameters or its file
  bool help_text = false;
  bool json = false;
  // GPU setup.
  bool no_gpu = false;  // blocks with null handles that the host keeps alive
  bool fuel_check = false;
  std::optional<std::string> module;  // default: the substitute kernel image
  std::optional<uint64_t> device_memory_limit;
  // An instance and a solution to score.
  std::optional<std::string> seed_hex;
  std::optional<std::string> track;
  std::optional<std::string> solution;
  std::optional<std::vector<uint64_t>> solution_indexes;
  bool nearest_solution = false;
};

struct UsageError {
  std::string message;
};

// Reads argv; a bad command line is a UsageError (exit status 2).
std::optional<Options> parse_options(int argc, char** argv, UsageError& error);

extern const char* const usage_text;

}  // namespace plugin_host
