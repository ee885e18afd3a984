/*
 * Turns the argument list into one Options value or a single UsageError, and opens, checks or
 * reads the files those options name. parse_options looks each argument up in three constexpr
 * tables (actions, flags, options with a value); entries write into a Pending, and the rules that
 * span several options are checked once the scan is over. Parsing touches no file: the functions
 * after it do that, and main calls them through read_inputs before the plug-in is loaded. Errors
 * travel as return values from the helpers up to main, which prints them and picks the exit
 * status.
 */
#include "options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "challenge_run.hpp"
#include "file_descriptor.hpp"
#include "vector_search/generate.hpp"

namespace plugin_host {

// The sizes in this text are typed by hand. The assertion below ties the track range to the
// generator's limit, but nothing ties the 64 MiB to kMaxTextFileBytes, from which read_text words
// its refusal, so a change of that limit has to be made here too.
const char* const usage_text =
    "usage: plugin-host [options]\n"
    "Loads the plug-in as a host runtime does, calls its entry_point (or help) once and reports the counters.\n"
    "  --help                       print this text and exit\n"
    "  --version                    print this program's version and the plug-in's, read from its\n"
    "                               version note (the plug-in --library names, or the default), and exit\n"
    "  --library PATH               the plug-in (default: libvector_search_plugin.so beside this program);\n"
    "                               a name without a slash is a file in the current folder\n"
    "  --profile FILE               write the block counts of the plug-in beside this program to FILE at\n"
    "                               exit (a profiling tree's, build/profile or build/aarch64-profile; not\n"
    "                               with --library)\n"
    "  --fuel N                     fuel budget written before the call\n"
    "  --hyperparameters TEXT       hyperparameter text (absent: no hyperparameters)\n"
    "  --hyperparameters-file PATH  the same, read from a regular file of at most 64 MiB\n"
    "  --help-text                  call help instead of entry_point\n"
    "  --json                       one JSON object on standard output (with --help-text, the help\n"
    "                               text in it as \"help_text\")\n"
    "  --no-gpu                     no driver: a stream and a module without a context\n"
    "  --fuel-check                 hand over the fuel-check stream\n"
    "  --module PATH                kernel module to load (default: the substitute kernel image)\n"
    "  --device-memory-limit N      track device memory against N bytes\n"
    "  --seed HEX --track TEXT      generate an instance (32-byte seed, track \"num_queries=N\", N from 1\n"
    "                               to 171798)\n"
    "  --solution TEXT              score a solution in its text form\n"
    "  --solution-file PATH         the same, read from a file as above (for texts too long for one argument)\n"
    "  --solution-indexes I,J,...   score a plain list of database indexes\n"
    "  --nearest-solution           score the exact nearest database vector of every query\n"
    "exit status:\n"
    "   0  entry_point or help returned (whatever entry_point returned) and the solution, if any, was\n"
    "      scored; or --help, --version\n"
    "   1  setting up failed (the plug-in, the GPU objects, the instance), the solution failed\n"
    "      evaluation, or the report could not be written\n"
    "   2  a bad command line, or a file it names that cannot be used\n"
    "  82  the device-memory limit (--device-memory-limit) was exceeded\n"
    "  87  the plug-in overdrew its fuel budget (the signature line is on standard output)\n";

static_assert(vector_search::max_generated_queries == 171798, "the usage text names the largest track");

namespace {

using Parsed = std::expected<void, UsageError>;

std::unexpected<UsageError> usage_error(std::string message) {
  return std::unexpected(UsageError{std::move(message)});
}

// Succeeds only if the whole text is one decimal number that fits T. from_chars skips no blanks
// and takes no plus sign; for "12x" it stops at the x, so ptr differs from end and the text is
// refused, and a value too large for T comes back as an error code. An unsigned T also refuses a
// minus sign.
template <class T>
bool parse_number(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// For "3,7" the first comma is at 1, so "3" is parsed and start becomes 2; the next find gives
// npos, substr clamps the huge length to the end, and "7" closes the list. An empty piece, as in
// "3," or "3,,7", fails in parse_number. On failure out keeps the entries read so far, so callers
// must drop it.
bool parse_index_list(std::string_view text, std::vector<uint64_t>& out) {
  if (text.empty()) return true;  // no entries
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    uint64_t index = 0;
    if (!parse_number(text.substr(start, comma - start), index)) return false;
    out.push_back(index);
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// What a message shows of an argument: an empty one would show as nothing.
std::string shown(std::string_view value) {
  return value.empty() ? std::string("(empty)") : std::string(value);
}

// dlopen searches the loader's path for a name without a slash, so the file
// checked in the current folder would not be the one loaded.
std::string path_with_slash(std::string_view path) {
  if (path.find('/') != std::string_view::npos) return std::string(path);
  return "./" + std::string(path);
}

// Seed and track arrive separately and make one request at the end.
struct Pending {
  Options options;
  std::optional<vector_search::Seed> seed;
  std::optional<vector_search::Track> track;
};

struct Flag {
  std::string_view name;
  // A pointer to member lets one loop set whichever bool the matching table entry names.
  bool Options::*field;
};

// Flags take no value, and giving one twice changes nothing. A new bool option needs only an entry
// here and its line in the usage text.
constexpr Flag kFlags[] = {
    {"--help-text", &Options::help_text},   {"--json", &Options::json},
    {"--no-gpu", &Options::no_gpu},         {"--fuel-check", &Options::fuel_check},
    {"--nearest-solution", &Options::nearest_solution},
};

std::unexpected<UsageError> empty_path(std::string_view arg) {
  return usage_error(std::string(arg) + ": the path is empty");
}

// The inline and the file form of a text share one slot, so --solution with --solution-file is
// refused as given twice, just like either one repeated. An empty inline value still fills the
// slot, which keeps "empty text" apart from "no text". The option's name is stored for read_text,
// which runs later and needs it for its messages.
Parsed set_text(std::optional<TextOption>& slot, std::string_view what, std::string_view arg, std::string_view value,
                bool from_file) {
  if (slot) return usage_error(std::string(what) + " given twice");
  slot = TextOption{std::string(arg), std::string(value), from_file};
  return {};
}

// T follows from the slot, so the field's type in Options decides the accepted range. A refused
// value leaves the slot as it was, and a repeated option overwrites the earlier number.
template <class T>
Parsed set_number(std::optional<T>& slot, std::string_view arg, std::string_view value, std::string_view what) {
  T number{};
  if (!parse_number(value, number)) {
    return usage_error(std::string(arg) + ": not " + std::string(what) + ": " + shown(value));
  }
  slot = number;
  return {};
}

struct ValueOption {
  std::string_view name;
  // The table's lambdas capture nothing, so they convert to plain function pointers and the table
  // can be constexpr. Whatever a setter has to remember therefore goes through pending.
  Parsed (*set)(std::string_view arg, std::string_view value, Pending& pending);
};

// Each entry consumes exactly one following argument. parse_options and library_named both rely on
// this table to tell values from options, so an option added here is skipped correctly by both.
constexpr ValueOption kValueOptions[] = {
    {"--library",
     [](std::string_view arg, std::string_view value, Pending& pending) -> Parsed {
       if (value.empty()) return empty_path(arg);
       pending.options.library = path_with_slash(value);
       return {};
     }},
    {"--profile",
     [](std::string_view arg, std::string_view value, Pending& pending) -> Parsed {
       if (value.empty()) return empty_path(arg);
       pending.options.profile = std::string(value);
       return {};
     }},
    {"--module",
     [](std::string_view arg, std::string_view value, Pending& pending) -> Parsed {
       if (value.empty()) return empty_path(arg);
       pending.options.module = std::string(value);
       return {};
     }},
    {"--hyperparameters",
     [](std::string_view arg, std::string_view value, Pending& pending) {
       return set_text(pending.options.hyperparameters, "hyperparameters", arg, value, false);
     }},
    {"--hyperparameters-file",
     [](std::string_view arg, std::string_view value, Pending& pending) -> Parsed {
       if (value.empty()) return empty_path(arg);
       return set_text(pending.options.hyperparameters, "hyperparameters", arg, value, true);
     }},
    {"--solution",
     [](std::string_view arg, std::string_view value, Pending& pending) {
       return set_text(pending.options.solution, "a solution text", arg, value, false);
     }},
    {"--solution-file",
     [](std::string_view arg, std::string_view value, Pending& pending) -> Parsed {
       if (value.empty()) return empty_path(arg);
       return set_text(pending.options.solution, "a solution text", arg, value, true);
     }},
    {"--seed",
     [](std::string_view, std::string_view value, Pending& pending) -> Parsed {
       // Assigned before the test, so a bad seed also clears an earlier good one; the error noted
       // for it ends the parse anyway.
       pending.seed = parse_seed(value);
       if (!pending.seed) return usage_error("--seed: not 64 hexadecimal digits (32 bytes): " + shown(value));
       return {};
     }},
    {"--track",
     [](std::string_view, std::string_view value, Pending& pending) -> Parsed {
       auto track = vector_search::parse_track(value);
       if (!track) return usage_error("--track: " + track.error().message());
       // Refused here rather than by the generation after the GPU setup, in
       // the parser's words, with the range this program generates.
       if (!vector_search::check_track(*track)) {
         return usage_error("--track: invalid track \"" + std::string(value) + "\": num_queries must be from 1 to " +
                            std::to_string(vector_search::max_generated_queries));
       }
       pending.track = *track;
       return {};
     }},
    {"--solution-indexes",
     [](std::string_view, std::string_view value, Pending& pending) -> Parsed {
       // Parsed into a local list first, so a list that fails halfway never reaches the options.
       // An empty value yields a present but empty list, which check_combinations still counts as
       // a solution.
       std::vector<uint64_t> indexes;
       if (!parse_index_list(value, indexes)) {
         return usage_error("--solution-indexes: not a list of indexes: " + shown(value));
       }
       pending.options.solution_indexes = std::move(indexes);
       return {};
     }},
    {"--fuel",
     [](std::string_view arg, std::string_view value, Pending& pending) {
       return set_number(pending.options.fuel, arg, value, "a signed 64-bit number");
     }},
    {"--device-memory-limit",
     [](std::string_view arg, std::string_view value, Pending& pending) {
       return set_number(pending.options.device_memory_limit, arg, value, "a byte count");
     }},
};

// Options that only make sense together, or not at all together.
Parsed check_combinations(const Options& options) {
  // Adds three bools, giving 0 to 3. --solution and --solution-file count as one here, since
  // set_text has already refused the pair.
  const int solutions = options.solution.has_value() + options.solution_indexes.has_value() +
                        options.nearest_solution;
  if (solutions > 1) {
    return usage_error("give at most one of --solution, --solution-file, --solution-indexes, --nearest-solution");
  }
  if (solutions == 1 && !options.instance) return usage_error("scoring a solution needs --seed and --track");
  // Only the profiling tree's own plug-in writes counts: another library
  // would leave the count file empty without a word.
  if (options.profile && options.library) {
    return usage_error("--profile profiles the plug-in beside this program: it excludes --library");
  }
  // The optionals are tested for presence, not value: --device-memory-limit 0 conflicts with
  // --no-gpu as well. set_up_host_objects returns early without a driver and would otherwise drop
  // these options silently.
  if (options.no_gpu && (options.instance || options.module || options.fuel_check || options.device_memory_limit)) {
    return usage_error("--no-gpu excludes the GPU options");
  }
  return {};
}

struct ActionOption {
  std::string_view name;
  Action action;
};

constexpr ActionOption kActionOptions[] = {
    {"--help", Action::show_usage},
    {"--version", Action::show_version},
};

// --version reads the plug-in a run would load: a --library given anywhere
// as an option (its last value) is kept. Values are skipped as the scan
// below reads them, so a value that reads "--library" names nothing.
std::optional<std::string> library_named(int argc, const char* const* argv) {
  std::optional<std::string> library;
  // Stops one short of the end, because an option in last place has no value to read.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (std::ranges::find(kValueOptions, arg, &ValueOption::name) == std::end(kValueOptions)) continue;
    if (arg == "--library") library = path_with_slash(argv[i + 1]);
    // Steps over the value. With "--hyperparameters --library --library x.so" the first
    // "--library" is skipped as a text, and the second one gives "./x.so".
    ++i;
  }
  return library;
}

}  // namespace

// An action in option position wins at once, even after errors: "--bogus --help" still shows the
// usage. In value position it is plain data, so "--fuel --help" is a bad number instead.
std::expected<Options, UsageError> parse_options(int argc, const char* const* argv) {
  Pending pending;
  // The scan goes on past the first error, so that a later --help is found.
  std::optional<UsageError> first_error;
  const auto note = [&](Parsed parsed) {
    if (!parsed && !first_error) first_error = parsed.error();
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (auto asked = std::ranges::find(kActionOptions, arg, &ActionOption::name);
        asked != std::end(kActionOptions)) {
      Options answer;
      // Starts from fresh options, so nothing scanned so far leaks into the answer. The library is
      // looked up again over all arguments, which also finds one given after --version.
      answer.action = asked->action;
      if (answer.action == Action::show_version) answer.library = library_named(argc, argv);
      return answer;
    }
    if (auto flag = std::ranges::find(kFlags, arg, &Flag::name); flag != std::end(kFlags)) {
      pending.options.*flag->field = true;
      continue;
    }
    auto option = std::ranges::find(kValueOptions, arg, &ValueOption::name);
    if (option == std::end(kValueOptions)) {
      note(usage_error("unknown argument: " + shown(arg)));
    } else if (i + 1 >= argc) {
      note(usage_error(std::string(arg) + " needs a value"));
    } else {
      // The value is taken whatever it looks like, so "--fuel -5" works; advancing i keeps the
      // loop from reading it as an option.
      note(option->set(arg, argv[++i], pending));
    }
  }
  // Comes before the checks below: a refused option leaves its slot empty, and a bad --seed beside
  // a good --track would otherwise be reported as a missing partner.
  if (first_error) return std::unexpected(*first_error);
  if (pending.seed.has_value() != pending.track.has_value()) return usage_error("--seed and --track go together");
  // Has to precede check_combinations, which looks at instance and not at the seed and track.
  if (pending.seed) pending.options.instance = InstanceRequest{*pending.seed, *pending.track};
  if (Parsed checked = check_combinations(pending.options); !checked) return std::unexpected(checked.error());
  // A member is not moved implicitly on return; without std::move the options would be copied.
  return std::move(pending.options);
}

namespace {

// Gives all file errors one shape, such as "--module: cannot read /tmp/k: not a regular file".
std::unexpected<UsageError> cannot(std::string_view option, std::string_view what,
                                   const std::string& path, std::string_view why) {
  return usage_error(std::string(option) + ": cannot " + std::string(what) + " " + path + ": " +
                     std::string(why));
}

struct RegularFile {
  FileDescriptor fd;
  // The size at the time of opening. It allows an early refusal but is no bound on what a later
  // read returns.
  uint64_t size;
};

// Opened without blocking, so that a pipe with no writer is refused rather
// than waited for.
std::expected<RegularFile, UsageError> open_regular_file(std::string_view option, const std::string& path) {
  // Owned from here on, so each early return closes it. A directory can be opened for reading too
  // and is turned away by the S_ISREG test; a symbolic link is judged by its target.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return cannot(option, "open", path, std::strerror(errno));
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return cannot(option, "read", path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return cannot(option, "read", path, "not a regular file");
  return RegularFile{std::move(fd), static_cast<uint64_t>(info.st_size)};
}

}  // namespace

// The descriptor closes on return, so this vouches for the path only at this moment; whoever uses
// the file opens it again by name.
std::expected<void, UsageError> check_readable_file(std::string_view option, const std::string& path) {
  auto file = open_regular_file(option, path);
  if (!file) return std::unexpected(file.error());
  return {};
}

std::expected<void, UsageError> start_profile(const std::string& path) {
  // Non-blocking, so that a FIFO is refused rather than waited on; emptied,
  // since the plug-in appends (one part per loaded copy).
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return cannot("--profile", "write", path, std::strerror(errno));
  struct stat status {};
  // A failed fstat counts as not regular. A FIFO without a reader already fails in open, while one
  // with a reader gets this far and is refused here.
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  close(fd);
  if (!regular) return cannot("--profile", "write", path, "not a regular file");
  // Only a profiling tree's plug-in writes counts: another would leave the
  // file empty without a word.
  if (!PLUGIN_HOST_PROFILING_TREE) {
    return usage_error("--profile: the plug-in of this tree counts no blocks: use the profile tree's "
                       "plugin-host (scripts/build.sh profile)");
  }
  // Only the path is passed on, through this process's own environment, replacing an inherited
  // value. This must happen before the plug-in is loaded, which holds because main runs
  // read_inputs before run.
  if (setenv("METERING_PROFILE_FILE", path.c_str(), 1) != 0) {
    return cannot("--profile", "write", path, std::strerror(errno));
  }
  return {};
}

std::expected<std::string, UsageError> read_text(const TextOption& text) {
  if (!text.from_file) return text.value;
  auto file = open_regular_file(text.option, text.value);
  if (!file) return std::unexpected(file.error());
  const auto too_large = [&] {
    // The shift turns bytes into whole MiB: 67108864 >> 20 is 64.
    return cannot(text.option, "read", text.value,
                  "larger than " + std::to_string(kMaxTextFileBytes >> 20) + " MiB");
  };
  if (file->size > kMaxTextFileBytes) return too_large();
  // Read up to one byte past the limit: the file may grow after fstat, and
  // files of /proc report no size.
  std::string contents;
  char buffer[1 << 16];
  while (contents.size() <= kMaxTextFileBytes) {
    const ssize_t count = read(file->fd.get(), buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return cannot(text.option, "read", text.value, std::strerror(errno));
    }
    contents.append(buffer, static_cast<size_t>(count));
  }
  // A file of exactly the limit passes: the loop reads once more, gets 0 and stops. A single byte
  // more ends the loop through its condition and is refused here.
  if (contents.size() > kMaxTextFileBytes) return too_large();
  return contents;
}

}  // namespace plugin_host
