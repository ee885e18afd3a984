#include "options.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>

#include "challenge_run.hpp"
#include "vector_search/track.hpp"

namespace plugin_host {

const char* const usage_text =
    "usage: plugin-host [options]\n"
    "  --library PATH               the plug-in (default: libvector_search_plugin.so beside this program)\n"
    "  --fuel N                     fuel budget written before the call\n"
    "  --hyperparameters TEXT       hyperparameter text (absent: no hyperparameters)\n"
    "  --hyperparameters-file PATH  the same, read from a file\n"
    "  --help-text                  call help instead of entry_point\n"
    "  --json                       one JSON object on standard output\n"
    "  --no-gpu                     no driver: shares of blocks with null handles\n"
    "  --fuel-check                 hand over the fuel-check stream\n"
    "  --module PATH                kernel module to load (default: the substitute kernel image)\n"
    "  --device-memory-limit N      track device memory against N bytes\n"
    "  --seed HEX --track TEXT      generate an instance (32-byte seed, track \"num_queries=N\")\n"
    "  --solution TEXT              score a solution in its text form\n"
    "  --solution-indexes I,J,...   score a plain list of database indexes\n"
    "  --nearest-solution           score the exact nearest database vector of every query\n";

namespace {

template <class T>
bool parse_number(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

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

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, UsageError& error) {
  Options options;
  auto fail = [&](std::string message) {
    error.message = std::move(message);
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    auto needs_value = [&](std::optional<std::string_view>& v) {
      v = value();
      return v.has_value();
    };
    std::optional<std::string_view> v;
    if (arg == "--help-text") {
      options.help_text = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--no-gpu") {
      options.no_gpu = true;
    } else if (arg == "--fuel-check") {
      options.fuel_check = true;
    } else if (arg == "--nearest-solution") {
      options.nearest_solution = true;
    } else if (arg == "--library" || arg == "--module" || arg == "--hyperparameters" ||
               arg == "--hyperparameters-file" || arg == "--seed" || arg == "--track" ||
               arg == "--solution" || arg == "--solution-indexes" || arg == "--fuel" ||
               arg == "--device-memory-limit") {
      if (!needs_value(v)) return fail(std::string(arg) + " needs a value");
      const std::string text(*v);
      if (arg == "--library") {
        options.library = text;
      } else if (arg == "--module") {
        options.module = text;
      } else if (arg == "--hyperparameters") {
        if (options.hyperparameters) return fail("hyperparameters given twice");
        options.hyperparameters = text;
      } else if (arg == "--hyperparameters-file") {
        if (options.hyperparameters) return fail("hyperparameters given twice");
        std::ifstream file(text, std::ios::binary);
        if (!file) return fail("cannot open hyperparameters file " + text);
        std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad()) return fail("cannot read hyperparameters file " + text);
        options.hyperparameters = std::move(contents);
      } else if (arg == "--seed") {
        if (!parse_seed(text)) return fail("--seed: not 64 hexadecimal digits (32 bytes): " + text);
        options.seed_hex = text;
      } else if (arg == "--track") {
        if (auto track = vector_search::parse_track(text); !track) {
          return fail("--track: " + track.error().message());
        }
        options.track = text;
      } else if (arg == "--solution") {
        options.solution = text;
      } else if (arg == "--solution-indexes") {
        std::vector<uint64_t> indexes;
        if (!parse_index_list(text, indexes)) return fail("--solution-indexes: not a list of indexes: " + text);
        options.solution_indexes = std::move(indexes);
      } else if (arg == "--fuel") {
        int64_t fuel = 0;
        if (!parse_number(text, fuel)) return fail("--fuel: not a signed 64-bit number: " + text);
        options.fuel = fuel;
      } else {
        uint64_t limit = 0;
        if (!parse_number(text, limit)) return fail("--device-memory-limit: not a byte count: " + text);
        options.device_memory_limit = limit;
      }
    } else {
      return fail("unknown argument: " + std::string(arg));
    }
  }
  if (options.seed_hex.has_value() != options.track.has_value()) {
    return fail("--seed and --track go together");
  }
  const int solutions = options.solution.has_value() + options.solution_indexes.has_value() +
                        options.nearest_solution;
  if (solutions > 1) return fail("give at most one of --solution, --solution-indexes, --nearest-solution");
  if (solutions == 1 && !options.seed_hex) return fail("scoring a solution needs --seed and --track");
  if (options.no_gpu && (options.seed_hex || options.module || options.fuel_check ||
                         options.device_memory_limit)) {
    return fail("--no-gpu excludes the GPU options");
  }
  return options;
}

}  // namespace plugin_host
