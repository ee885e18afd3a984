/*
 * Merges the tab-separated manifests below a directory into one Manifest. A line's first field
 * decides how it is read: source, identity and seed are keywords, anything else is a function's
 * symbol name. Lookups then run on the merged blocks.
 */
#include "manifest_reader.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace metering_test {

const Block& Manifest::single_block(const std::string& function) const {
  // Static because a reference to it is returned; ADD_FAILURE does not leave the function, and
  // callers can detect the zero cost.
  static const Block none{0, 0, 0};
  const auto found = functions.find(function);
  if (found == functions.end()) {
    ADD_FAILURE() << function << " is not in the manifest";
    return none;
  }
  if (found->second.size() != 1) {
    ADD_FAILURE() << function << " has " << found->second.size() << " blocks, expected 1";
    return none;
  }
  return found->second.front();
}

Manifest read_manifests(const std::string& directory) {
  Manifest manifest;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.path().extension() != ".manifest") continue;
    std::ifstream in(entry.path());
    std::string line;
    std::string source;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string first;
      std::getline(fields, first, '\t');
      if (first == "source") {
        std::getline(fields, source);
        continue;
      }
      if (first == "identity") {
        std::string identity;
        fields >> identity;
        // Keyed by this file's latest source line, which therefore has to come first.
        manifest.identities[source] = std::stoull(identity, nullptr, 16);
        continue;
      }
      if (first == "seed") {
        std::string seed;
        fields >> seed;
        // Base 0 follows the prefix: 0x10 gives 16, 10 gives ten. The last seed read wins.
        manifest.seed = std::stoull(seed, nullptr, 0);
        continue;
      }
      std::string index, cost, key;
      std::getline(fields, index, '\t');
      std::getline(fields, cost, '\t');
      std::getline(fields, key, '\t');
      // Appended without checking index: a symbol with one block in each of two manifests ends up
      // with two, and single_block rejects it.
      manifest.functions[first].push_back(Block{static_cast<uint32_t>(std::stoul(index)), std::stoull(cost),
                                                std::stoull(key, nullptr, 16)});
    }
  }
  return manifest;
}

}  // namespace metering_test
