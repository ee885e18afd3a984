/*
 * Drives the metering of one module: picks the functions to meter, prices their blocks, has the
 * charges woven in and records what was charged. Prices and keys are fixed first, from untouched
 * code and original names. Then the metered copies are renamed, and only after that does each
 * function in turn get its manifest rows, its steps and commits, and its heap counting. The
 * function list and the charge list run in parallel and a charge belongs to a block by position,
 * so nothing may reorder functions or add blocks between pricing and weaving.
 */
#include "MeteringPass.h"

#include <vector>

#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/EHPersonalities.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>
#include <llvm/TargetParser/Triple.h>

#include "BlockCost.h"
#include "BlockCounters.h"
#include "HeapSites.h"
#include "Manifest.h"
#include "MeteredCopies.h"
#include "PendingWeaver.h"
#include "RuntimeSymbols.h"
#include "metering/key_derivation.h"

namespace metering {

namespace {

constexpr const char* kWovenMarker = "metering.woven";

// Metering the commit function would make it call itself before its own return, without end. The
// prefix test takes in every name that begins with __heap_, whoever defines it.
bool is_metering_counters_function(llvm::StringRef name) {
  return name == kCommit || name == "__check_fuel" || name.starts_with("__heap_");
}

bool should_meter(const llvm::Function& function) {
  // An available_externally body exists for the optimiser only and is not emitted; the code that
  // runs comes from a definition elsewhere.
  if (function.isDeclaration() || function.hasAvailableExternallyLinkage()) return false;
  // A naked function has no prologue to set up a frame or save registers, which the inserted code
  // relies on.
  if (function.hasFnAttribute(llvm::Attribute::Naked)) return false;
  if (is_metering_counters_function(function.getName())) return false;
  // Funclet-based EH would need operand bundles on every inserted call; not
  // on our targets.
  if (function.hasPersonalityFn() &&
      llvm::isScopedEHPersonality(llvm::classifyEHPersonality(function.getPersonalityFn())))
    return false;
  return true;
}

std::vector<llvm::Function*> functions_to_meter(llvm::Module& module) {
  std::vector<llvm::Function*> functions;
  for (llvm::Function& function : module) {
    if (should_meter(function)) functions.push_back(&function);
  }
  return functions;
}

// Charges come from the code as the optimiser left it, before anything is
// added; keys from the original name, so renaming does not move them.
std::vector<BlockCharge> charge_blocks(const llvm::Function& function, uint64_t seed) {
  const llvm::StringRef name = function.getName();
  const uint64_t name_hash = hash_name(name.data(), name.size());
  std::vector<BlockCharge> charges;
  uint64_t index = 0;
  for (const llvm::BasicBlock& block : function) {
    const uint64_t cost = block_cost(block);
    // A free block gets key 0, yet the index still advances, so a key follows the block's position
    // and not the number of charged blocks before it. Costs 4, 0, 7 take their keys from indices 0
    // and 2, with {0, 0} in between.
    charges.push_back({cost, cost == 0 ? 0 : block_key(seed, name_hash, index)});
    ++index;
  }
  return charges;
}

void add_to_manifest(const llvm::Function& function, llvm::ArrayRef<BlockCharge> charges,
                     std::vector<ManifestEntry>& manifest) {
  // Zero-cost blocks get a row too. The name is read after separate_metered_copies, so it can
  // differ from the one the keys were made from.
  for (size_t b = 0; b < charges.size(); ++b) {
    manifest.push_back({function.getName().str(), static_cast<uint32_t>(b), charges[b].cost, charges[b].key});
  }
}

}  // namespace

llvm::PreservedAnalyses MeteringPass::run(llvm::Module& module, llvm::ModuleAnalysisManager&) {
  // The marker is part of the module's IR, so a module that comes through twice is not charged a
  // second time.
  if (module.getNamedMetadata(kWovenMarker) != nullptr) return llvm::PreservedAnalyses::all();
  // Must precede pending_value and commit_function, which reuse whatever already bears the
  // runtime's names and cast it to the expected kind.
  if (std::optional<std::string> conflict = find_runtime_name_conflict(module)) {
    module.getContext().emitError(*conflict);
    return llvm::PreservedAnalyses::all();
  }

  const std::vector<llvm::Function*> functions = functions_to_meter(module);
  // No marker is added here, so the IR is unchanged, as the result claims.
  if (functions.empty()) {
    write_module_manifest(module, {});
    return llvm::PreservedAnalyses::all();
  }
  module.getOrInsertNamedMetadata(kWovenMarker);

  std::vector<std::vector<BlockCharge>> charges;
  for (const llvm::Function* function : functions) charges.push_back(charge_blocks(*function, options_.seed));

  separate_metered_copies(module, functions);

  const PendingState state{pending_value(module, kPendingFuel), commit_function(module), options_.commits,
                           options_.spanning_tree};
  // The target's library info, without the per-function "no-builtin"
  // overrides: a heap request is counted whether or not the optimiser may
  // treat it as a builtin.
  const llvm::TargetLibraryInfoImpl library_impl(llvm::Triple(module.getTargetTriple()));
  const llvm::TargetLibraryInfo library(library_impl);
  std::vector<ManifestEntry> manifest;
  std::vector<CountedFunction> counted;
  std::vector<FunctionLines> lines;
  for (size_t f = 0; f < functions.size(); ++f) {
    add_to_manifest(*functions[f], charges[f], manifest);
    if (options_.profile) {
      // Recorded ahead of weaving, which can split edges and so add blocks that have no manifest
      // row.
      counted.push_back(record_blocks(*functions[f]));
      lines.push_back(record_lines(*functions[f], options_.source_root));
    }
    // Heap counting adds blocks of its own, which must carry no steps: after
    // weaving, whose charges are by block position.
    if (options_.block_steps) {
      weave_pending(*functions[f], charges[f], state);
    } else {
      // One zero charge per block, because the weaver indexes charges by block. The updates by
      // zero fold away and the commits stay, while the manifest keeps the real charges.
      weave_pending(*functions[f], std::vector<BlockCharge>(charges[f].size(), BlockCharge{0, 0}), state);
    }
    count_heap_requests(*functions[f], library);
  }
  if (options_.profile) {
    // Has to wait for the loop to end, since the identity is taken over the rows of all functions.
    count_block_runs(module, counted, source_name(module, options_.source_root), manifest_identity(manifest));
  }
  write_module_manifest(module, manifest);
  if (options_.profile) write_module_lines(module, lines);
  return llvm::PreservedAnalyses::none();
}

void MeteringPass::write_module_manifest(llvm::Module& module, const std::vector<ManifestEntry>& manifest) const {
  if (options_.manifest_dir.empty()) return;
  const std::string source = source_name(module, options_.source_root);
  std::string error;
  // A failed write becomes a compile error through the context; the pass itself carries on.
  if (!write_manifest(manifest_path(options_.manifest_dir, source), source, options_.seed, manifest, error)) {
    module.getContext().emitError("metering: " + error);
  }
}

void MeteringPass::write_module_lines(llvm::Module& module, const std::vector<FunctionLines>& lines) const {
  if (options_.manifest_dir.empty()) return;
  const std::string source = source_name(module, options_.source_root);
  std::string error;
  if (!write_lines(lines_path(options_.manifest_dir, source), source, lines, error)) {
    module.getContext().emitError("metering: " + error);
  }
}

}  // namespace metering
