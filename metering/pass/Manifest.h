// The per-module record of instrumented blocks, written beside the object:
// tests compute exact fuel and signatures from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace llvm {
class Module;
}

namespace metering {

struct ManifestEntry {
  std::string function;  // symbol name as emitted
  uint32_t block;        // position of the block in its function
  uint64_t cost;
  uint64_t key;          // 0 when the block carries no step
};

// The module's source path relative to `source_root` when below it, else
// the whole path flattened into one file name. Stable across build trees.
std::string source_name(const llvm::Module& module, const std::string& source_root);

// Where the manifest of the source goes under the manifest directory.
std::string manifest_path(const std::string& manifest_dir, const std::string& source_name);

// Writes the manifest whole (via a temporary file, so parallel readers never
// see half of it). Returns false with a message on failure.
bool write_manifest(const std::string& path, const std::string& source_name, uint64_t seed,
                    const std::vector<ManifestEntry>& entries, std::string& error);

}  // namespace metering
