#include "BlockCost.h"

#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

namespace metering {

namespace {

// Rule: one unit per instruction that does work. Free are PHIs, debug and
// marker intrinsics (lifetime, assume, ...), calls and invokes of functions
// (the callee pays for its own body; intrinsics that do work such as memcpy
// count one), returns, `unreachable` and unconditional branches. So a block
// that only returns a constant or only calls and returns costs 0.
bool is_free(const llvm::Instruction& inst) {
  if (llvm::isa<llvm::PHINode>(inst) || inst.isDebugOrPseudoInst()) return true;
  if (const auto* intrinsic = llvm::dyn_cast<llvm::IntrinsicInst>(&inst)) {
    return intrinsic->isAssumeLikeIntrinsic() || intrinsic->isLifetimeStartOrEnd();
  }
  if (llvm::isa<llvm::CallBase>(inst)) return true;
  if (llvm::isa<llvm::ReturnInst>(inst) || llvm::isa<llvm::UnreachableInst>(inst)) return true;
  if (const auto* branch = llvm::dyn_cast<llvm::BranchInst>(&inst)) return branch->isUnconditional();
  return false;
}

}  // namespace

uint64_t block_cost(const llvm::BasicBlock& block) {
  uint64_t cost = 0;
  for (const llvm::Instruction& inst : block) {
    if (!is_free(inst)) ++cost;
  }
  return cost;
}

}  // namespace metering
