#include "PendingWeaver.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/InstructionSimplify.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/PromoteMemToReg.h>

namespace metering {

namespace {

// Points where the thread's pending values must be exact: calls (the callee
// may commit, or throw), returns and resumes. Intrinsics do not reach
// metered code.
bool needs_exact_pending(const llvm::Instruction& inst) {
  if (const auto* call = llvm::dyn_cast<llvm::CallBase>(&inst)) return !llvm::isa<llvm::IntrinsicInst>(call);
  return llvm::isa<llvm::ReturnInst>(inst) || llvm::isa<llvm::ResumeInst>(inst);
}

bool is_return(const llvm::Instruction& inst) {
  if (llvm::isa<llvm::ReturnInst>(inst)) return true;
  // Nothing may stand between a musttail call and its return.
  const auto* call = llvm::dyn_cast<llvm::CallInst>(&inst);
  return call != nullptr && call->isMustTailCall();
}

// One read-modify-write of a pending value; dropped when the amount turns
// out to be 0 on every path.
struct PendingUpdate {
  llvm::Instruction* address;
  llvm::Instruction* load;
  llvm::Instruction* update;
  llvm::Instruction* store;
};

struct Weaver {
  Weaver(llvm::Function& function, const PendingState& state) : function(function), state(state) {}

  llvm::Function& function;
  const PendingState& state;
  llvm::AllocaInst* local_fuel = nullptr;       // charged since the last write-out
  llvm::AllocaInst* local_signature = nullptr;
  llvm::SmallVector<PendingUpdate, 16> updates;

  void update_pending(llvm::IRBuilder<>& builder, llvm::GlobalVariable* pending, llvm::Instruction::BinaryOps op,
                      llvm::Value* amount) {
    auto* address = llvm::cast<llvm::Instruction>(builder.CreateThreadLocalAddress(pending));
    auto* load = builder.CreateAlignedLoad(builder.getInt64Ty(), address, llvm::Align(8));
    // Built without folding so the update stays an instruction to inspect.
    auto* update = llvm::BinaryOperator::Create(op, load, amount);
    builder.Insert(update);
    auto* store = builder.CreateAlignedStore(update, address, llvm::Align(8));
    updates.push_back({address, load, update, store});
  }

  // Adds to the thread's pending values.
  void write_out(llvm::IRBuilder<>& builder, llvm::Value* fuel, llvm::Value* signature) {
    update_pending(builder, state.fuel, llvm::Instruction::Add, fuel);
    update_pending(builder, state.signature, llvm::Instruction::Xor, signature);
  }

  // After promotion, amounts that are constants on all paths fold; updates by
  // 0 go away, so a write-out right after another costs nothing.
  void fold(const llvm::SmallPtrSetImpl<llvm::Instruction*>& original) {
    const llvm::SimplifyQuery query(function.getDataLayout());
    for (bool changed = true; changed;) {
      changed = false;
      for (llvm::BasicBlock& block : function) {
        for (llvm::Instruction& inst : llvm::make_early_inc_range(block)) {
          if (original.contains(&inst)) continue;
          if (!llvm::isa<llvm::PHINode>(inst) && !llvm::isa<llvm::BinaryOperator>(inst)) continue;
          if (llvm::Value* simpler = llvm::simplifyInstruction(&inst, query)) {
            if (is_update(&inst)) continue;
            inst.replaceAllUsesWith(simpler);
            inst.eraseFromParent();
            changed = true;
          }
        }
      }
    }
    for (const PendingUpdate& update : updates) {
      auto* amount = llvm::dyn_cast<llvm::ConstantInt>(update.update->getOperand(1));
      if (amount == nullptr || !amount->isZero()) continue;
      update.store->eraseFromParent();
      update.update->eraseFromParent();
      update.load->eraseFromParent();
      update.address->eraseFromParent();
    }
  }

  bool is_update(const llvm::Instruction* inst) const {
    for (const PendingUpdate& update : updates) {
      if (update.update == inst) return true;
    }
    return false;
  }

  void weave(llvm::ArrayRef<BlockCharge> charges) {
    llvm::SmallVector<llvm::BasicBlock*, 32> blocks;
    llvm::SmallPtrSet<llvm::Instruction*, 32> original;
    for (llvm::BasicBlock& block : function) {
      blocks.push_back(&block);
      for (llvm::Instruction& inst : block) original.insert(&inst);
    }

    // For each block: the points needing exact pending values, and whether
    // nothing is held in registers when the block is entered ("clean"). A
    // block leaves clean when it wrote out, or charged nothing and came in
    // clean. Solved as the greatest fixed point.
    llvm::DenseMap<llvm::BasicBlock*, unsigned> index;
    llvm::SmallVector<llvm::SmallVector<llvm::Instruction*, 4>, 32> exact_points(blocks.size());
    for (unsigned i = 0; i < blocks.size(); ++i) {
      index[blocks[i]] = i;
      for (llvm::Instruction& inst : *blocks[i]) {
        if (needs_exact_pending(inst)) exact_points[i].push_back(&inst);
      }
    }
    llvm::SmallVector<bool, 32> clean_in(blocks.size(), true);
    auto clean_out = [&](unsigned i) {
      return !exact_points[i].empty() || (charges[i].cost == 0 && clean_in[i]);
    };
    for (bool changed = true; changed;) {
      changed = false;
      for (unsigned i = 1; i < blocks.size(); ++i) {
        if (!clean_in[i]) continue;
        for (llvm::BasicBlock* predecessor : llvm::predecessors(blocks[i])) {
          if (!clean_out(index[predecessor])) {
            clean_in[i] = false;
            changed = true;
            break;
          }
        }
      }
    }

    llvm::BasicBlock& entry = function.getEntryBlock();
    llvm::IRBuilder<> builder(&entry, entry.begin());
    local_fuel = builder.CreateAlloca(builder.getInt64Ty(), nullptr, "metering.fuel");
    local_signature = builder.CreateAlloca(builder.getInt64Ty(), nullptr, "metering.signature");
    llvm::Instruction* entry_start = builder.CreateStore(builder.getInt64(0), local_fuel);
    builder.CreateStore(builder.getInt64(0), local_signature);
    entry_start = entry_start->getNextNode();

    for (unsigned i = 0; i < blocks.size(); ++i) {
      llvm::BasicBlock* block = blocks[i];
      const BlockCharge charge = charges[i];
      llvm::Instruction* start = (i == 0) ? entry_start->getNextNode() : &*block->getFirstInsertionPt();
      if (i == 0 && start == nullptr) start = &*block->getFirstInsertionPt();

      if (exact_points[i].empty()) {
        if (charge.cost == 0) continue;
        builder.SetInsertPoint(start);
        if (clean_in[i]) {
          builder.CreateStore(builder.getInt64(charge.cost), local_fuel);
          builder.CreateStore(builder.getInt64(charge.key), local_signature);
        } else {
          charge_locally(builder, charge);
        }
        continue;
      }

      // The block's charge joins the first write-out; after it nothing is
      // held until the next block.
      llvm::Instruction* first = exact_points[i].front();
      builder.SetInsertPoint(first);
      if (clean_in[i]) {
        if (charge.cost != 0) write_out(builder, builder.getInt64(charge.cost), builder.getInt64(charge.key));
      } else {
        llvm::Value* fuel = builder.CreateLoad(builder.getInt64Ty(), local_fuel);
        llvm::Value* signature = builder.CreateLoad(builder.getInt64Ty(), local_signature);
        if (charge.cost != 0) {
          fuel = builder.CreateAdd(fuel, builder.getInt64(charge.cost));
          signature = builder.CreateXor(signature, builder.getInt64(charge.key));
        }
        write_out(builder, fuel, signature);
        builder.CreateStore(builder.getInt64(0), local_fuel);
        builder.CreateStore(builder.getInt64(0), local_signature);
      }
      for (llvm::Instruction* point : exact_points[i]) {
        if (is_return(*point)) {
          builder.SetInsertPoint(point);
          builder.CreateCall(*state.commit);
        }
      }
    }
    drop_commit_after_musttail();

    llvm::DominatorTree dominators(function);
    llvm::SmallVector<llvm::AllocaInst*, 2> locals{local_fuel, local_signature};
    llvm::PromoteMemToReg(locals, dominators);
    fold(original);
  }

  void charge_locally(llvm::IRBuilder<>& builder, const BlockCharge& charge) {
    llvm::Value* fuel = builder.CreateLoad(builder.getInt64Ty(), local_fuel);
    builder.CreateStore(builder.CreateAdd(fuel, builder.getInt64(charge.cost)), local_fuel);
    llvm::Value* signature = builder.CreateLoad(builder.getInt64Ty(), local_signature);
    builder.CreateStore(builder.CreateXor(signature, builder.getInt64(charge.key)), local_signature);
  }

  // A musttail call has already committed; its return must follow directly.
  void drop_commit_after_musttail() {
    for (llvm::BasicBlock& block : function) {
      auto* ret = llvm::dyn_cast<llvm::ReturnInst>(block.getTerminator());
      if (ret == nullptr) continue;
      auto* commit = llvm::dyn_cast_or_null<llvm::CallInst>(ret->getPrevNode());
      if (commit == nullptr || commit->getCalledOperand() != state.commit->getCallee()) continue;
      auto* call = llvm::dyn_cast_or_null<llvm::CallInst>(commit->getPrevNode());
      if (call != nullptr && call->isMustTailCall()) commit->eraseFromParent();
    }
  }
};

}  // namespace

void weave_pending(llvm::Function& function, llvm::ArrayRef<BlockCharge> charges, const PendingState& state) {
  Weaver{function, state}.weave(charges);
}

}  // namespace metering
