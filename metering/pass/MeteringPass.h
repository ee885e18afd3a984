// The metering pass: weaves fuel, signature and heap accounting into every
// function of a module and writes the module's manifest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <llvm/IR/PassManager.h>

#include "Manifest.h"

namespace metering {

struct MeteringOptions {
  uint64_t seed;
  std::string manifest_dir;  // empty: no manifest
  std::string source_root;   // manifests are named relative to it
  // Benchmark variants; the manifest does not change with them.
  bool block_steps = true;   // false: no charges are woven, commits stay
  bool commits = true;       // false: charges and write-outs, no commit
  bool spanning_tree = true;  // false: a step in every block that charges
  // The profiling build: every manifest block also counts its runs.
  bool profile = false;
};

class MeteringPass : public llvm::PassInfoMixin<MeteringPass> {
 public:
  explicit MeteringPass(MeteringOptions options) : options_(std::move(options)) {}
  llvm::PreservedAnalyses run(llvm::Module& module, llvm::ModuleAnalysisManager& analyses);
  // Functions marked optnone (-O0) are metered too.
  static bool isRequired() { return true; }

 private:
  // Into the manifest directory, when one is set.
  void write_module_manifest(llvm::Module& module, const std::vector<ManifestEntry>& manifest) const;

  // Beside the manifest, in the profiling build.
  void write_module_lines(llvm::Module& module, const std::vector<FunctionLines>& lines) const;

  MeteringOptions options_;
};

}  // namespace metering
