#include "MeteringPass.h"

#include <vector>

#include <llvm/IR/EHPersonalities.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include "BlockCost.h"
#include "HeapSites.h"
#include "Manifest.h"
#include "MeteredCopies.h"
#include "PendingWeaver.h"
#include "metering/key_derivation.h"

namespace metering {

namespace {

constexpr const char* kWovenMarker = "metering.woven";

bool is_metering_runtime(llvm::StringRef name) {
  return name == "__commit_tls" || name == "__check_fuel" || name.starts_with("__heap_");
}

bool should_meter(const llvm::Function& function) {
  if (function.isDeclaration() || function.hasAvailableExternallyLinkage()) return false;
  if (function.hasFnAttribute(llvm::Attribute::Naked)) return false;
  if (is_metering_runtime(function.getName())) return false;
  // Funclet-based EH would need operand bundles on every inserted call; not
  // on our targets.
  if (function.hasPersonalityFn() &&
      llvm::isScopedEHPersonality(llvm::classifyEHPersonality(function.getPersonalityFn())))
    return false;
  return true;
}

llvm::GlobalVariable* pending_value(llvm::Module& module, llvm::StringRef name) {
  auto* variable =
      llvm::cast<llvm::GlobalVariable>(module.getOrInsertGlobal(name, llvm::Type::getInt64Ty(module.getContext())));
  // Initial-exec: a thread-pointer-relative access, no call per block.
  variable->setThreadLocalMode(llvm::GlobalValue::InitialExecTLSModel);
  return variable;
}

}  // namespace

llvm::PreservedAnalyses MeteringPass::run(llvm::Module& module, llvm::ModuleAnalysisManager&) {
  if (module.getNamedMetadata(kWovenMarker) != nullptr) return llvm::PreservedAnalyses::all();
  module.getOrInsertNamedMetadata(kWovenMarker);

  std::vector<llvm::Function*> functions;
  for (llvm::Function& function : module) {
    if (should_meter(function)) functions.push_back(&function);
  }

  // Charges come from the code as the optimiser left it, before anything is
  // added; keys from the original name, so renaming does not move them.
  std::vector<std::vector<BlockCharge>> charges(functions.size());
  for (size_t f = 0; f < functions.size(); ++f) {
    const llvm::StringRef name = functions[f]->getName();
    const uint64_t name_hash = hash_name(name.data(), name.size());
    uint64_t index = 0;
    for (const llvm::BasicBlock& block : *functions[f]) {
      const uint64_t cost = block_cost(block);
      charges[f].push_back({cost, cost == 0 ? 0 : block_key(options_.seed, name_hash, index)});
      ++index;
    }
  }

  separate_metered_copies(module, functions);

  PendingState state{pending_value(module, "__thread_local_fuel_used"),
                     pending_value(module, "__thread_local_runtime_signature"), nullptr};
  llvm::LLVMContext& context = module.getContext();
  llvm::FunctionCallee commit = module.getOrInsertFunction(
      "__commit_tls", llvm::FunctionType::get(llvm::Type::getVoidTy(context), false));
  if (auto* declaration = llvm::dyn_cast<llvm::Function>(commit.getCallee())) {
    declaration->addFnAttr(llvm::Attribute::NoUnwind);
  }
  state.commit = &commit;

  std::vector<ManifestEntry> manifest;
  for (size_t f = 0; f < functions.size(); ++f) {
    llvm::Function& function = *functions[f];
    for (size_t b = 0; b < charges[f].size(); ++b) {
      manifest.push_back({function.getName().str(), static_cast<uint32_t>(b), charges[f][b].cost, charges[f][b].key});
    }
    // Heap counting adds blocks of its own, which must carry no steps: after
    // weaving, whose charges are by block position.
    weave_pending(function, charges[f], state);
    count_heap_requests(function);
  }

  if (!options_.manifest_dir.empty()) {
    const std::string source = source_name(module, options_.source_root);
    std::string error;
    if (!write_manifest(manifest_path(options_.manifest_dir, source), source, options_.seed, manifest, error)) {
      context.emitError("metering: " + error);
    }
  }
  return llvm::PreservedAnalyses::none();
}

}  // namespace metering
