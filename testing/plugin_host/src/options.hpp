// plugin-host's command line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vector_search/seed.hpp"
#include "vector_search/track.hpp"

namespace plugin_host {

// A text given on the command line, or the path of a file holding it. Files
// are read after parsing (read_text), so the parser never touches the file
// system.
struct TextOption {
  std::string option;  // as written, for messages
  std::string value;   // the text, or the file's path
  bool from_file = false;
};

struct InstanceRequest {
  vector_search::Seed seed;
  vector_search::Track track;
};

// --help and --version answer at once and run nothing.
enum class Action { run, show_usage, show_version };

struct Options {
  Action action = Action::run;  // other than run: every other field is left unset but
                                // show_version's library
  // Default: the plug-in beside the program. Always holds a slash, so that
  // dlopen loads this file rather than searching its path for the name.
  std::optional<std::string> library;
  // The file the profiling plug-in writes its block counts to at exit; the
  // library is then the profiling plug-in beside the program (not with
  // --library).
  std::optional<std::string> profile;
  std::optional<int64_t> fuel;
  std::optional<TextOption> hyperparameters;
  bool help_text = false;
  bool json = false;
  // GPU setup.
  bool no_gpu = false;  // a stream and a module without a context, no driver
  bool fuel_check = false;
  std::optional<std::string> module;  // default: the substitute kernel image
  std::optional<uint64_t> device_memory_limit;
  // An instance and a solution to score.
  std::optional<InstanceRequest> instance;
  std::optional<TextOption> solution;
  std::optional<std::vector<uint64_t>> solution_indexes;
  bool nearest_solution = false;
};

struct UsageError {
  std::string message;
};

// Reads the arguments after argv[0], each once; a bad command line is a
// UsageError (exit status 2). --help or --version wherever an option may
// stand (not as another option's value) wins over everything else, errors
// included; the first of the two wins. Never exits and never reads a file.
std::expected<Options, UsageError> parse_options(int argc, const char* const* argv);

// The most a text option reads from a file: far above the longest solution
// text of the largest instance, far below what could exhaust memory.
inline constexpr uint64_t kMaxTextFileBytes = uint64_t{64} << 20;

// The option's text: its value, or the whole file it names. A file that
// cannot be opened or read (no permission), that is not a regular file (a
// directory, a device, a pipe) or that holds more than kMaxTextFileBytes is a
// UsageError.
std::expected<std::string, UsageError> read_text(const TextOption& text);

// Empties the file that --profile names, creating it, and names it to the
// profiling plug-in (METERING_PROFILE_FILE); a file that cannot be written is
// a UsageError.
std::expected<void, UsageError> start_profile(const std::string& path);

// A file named by --library or --module must be a regular file that can be
// opened for reading; otherwise a UsageError.
std::expected<void, UsageError> check_readable_file(std::string_view option, const std::string& path);

extern const char* const usage_text;

}  // namespace plugin_host
