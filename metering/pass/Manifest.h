// The per-module record of instrumented blocks, written beside the object:
// tests compute exact fuel and signatures from it, profiles name lines by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <llvm/ADT/StringRef.h>

#include "SourceLines.h"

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

// `path` relative to `source_root` when below it, else unchanged.
std::string relative_to_root(llvm::StringRef path, llvm::StringRef source_root);

// The module's source path relative to `source_root` when below it, else
// the whole path flattened into one file name. Stable across build trees.
std::string source_name(const llvm::Module& module, const std::string& source_root);

// Where the manifest of the source goes under the manifest directory.
std::string manifest_path(const std::string& manifest_dir, const std::string& source_name);

// Where the profiling build puts the source lines of the manifest's blocks.
std::string lines_path(const std::string& manifest_dir, const std::string& source_name);

// The module's identity: a hash of its manifest's rows, which changes with
// every block's cost and key and with the blocks themselves.
uint64_t manifest_identity(const std::vector<ManifestEntry>& entries);

// Writes the manifest whole (via a temporary file, so parallel readers never
// see half of it), its identity among the header's lines. Returns false with
// a message on failure.
bool write_manifest(const std::string& path, const std::string& source_name, uint64_t seed,
                    const std::vector<ManifestEntry>& entries, std::string& error);

// Writes the lines file whole, like the manifest: a row per function (block
// "-": its own line), then a row per block in manifest order.
bool write_lines(const std::string& path, const std::string& source_name, const std::vector<FunctionLines>& lines,
                 std::string& error);

}  // namespace metering
