// Marks an instruction as the pass's own: sanitizers leave its memory
// accesses alone (`!nosanitize`), and it gets a debug location (the one of
// the instruction after it, else line 0 in the function's scope), so a
// function with debug info stays valid and profiles point at real lines.
#pragma once

#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>

namespace metering {

inline void mark_inserted(llvm::Instruction& inst) {
  if (llvm::isa<llvm::LoadInst, llvm::StoreInst, llvm::AtomicRMWInst, llvm::AtomicCmpXchgInst>(inst)) {
    inst.setMetadata(llvm::LLVMContext::MD_nosanitize, llvm::MDNode::get(inst.getContext(), {}));
  }
  if (inst.getDebugLoc() || llvm::isa<llvm::PHINode>(inst)) return;
  for (const llvm::Instruction* next = inst.getNextNode(); next != nullptr; next = next->getNextNode()) {
    if (next->getDebugLoc()) {
      inst.setDebugLoc(next->getDebugLoc());
      return;
    }
  }
  if (llvm::DISubprogram* scope = inst.getFunction()->getSubprogram()) {
    inst.setDebugLoc(llvm::DILocation::get(inst.getContext(), 0, 0, scope));
  }
}

}  // namespace metering
