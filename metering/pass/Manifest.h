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

// Name of the module's manifest under the manifest directory: its source
// path relative to `source_root` (when below it) plus ".manifest".
std::string manifest_name(const llvm::Module& module, const std::string& source_root);

// Writes the manifest whole (via a temporary file, so parallel readers never
// see half of it). Returns false with a message on failure.
bool write_manifest(const std::string& path, const std::string& source_name, uint64_t seed,
                    const std::vector<ManifestEntry>& entries, std::string& error);

}  // namespace metering
