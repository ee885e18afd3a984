#include "PendingWeaver.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/InstructionSimplify.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/PromoteMemToReg.h>

#include "ChargeTree.h"
#include "Inserted.h"

namespace metering {

namespace {

// Where the pending signature sits from the pending fuel.
constexpr uint64_t kSignatureOffset = 8;

// The loader maps .data.rel.ro.* read-only after relocating it.
constexpr const char* kKeyTableSection = ".data.rel.ro.metering.keys";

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

// The function's blocks as they are before weaving; charges are by position.
struct BlockLayout {
  llvm::SmallVector<llvm::BasicBlock*, 32> blocks;
  llvm::DenseMap<const llvm::BasicBlock*, unsigned> index;
  llvm::SmallVector<llvm::SmallVector<llvm::Instruction*, 4>, 32> exact_points;
  llvm::SmallPtrSet<llvm::Instruction*, 32> original;  // left alone by the folding
};

BlockLayout lay_out(llvm::Function& function) {
  BlockLayout layout;
  for (llvm::BasicBlock& block : function) {
    layout.index[&block] = layout.blocks.size();
    layout.blocks.push_back(&block);
    auto& points = layout.exact_points.emplace_back();
    for (llvm::Instruction& inst : block) {
      layout.original.insert(&inst);
      if (needs_exact_pending(inst)) points.push_back(&inst);
    }
  }
  return layout;
}

// Whether nothing is held in registers when a block is entered ("clean").
// A block leaves clean when it wrote out, or charged nothing and came in
// clean. Solved as the greatest fixed point.
llvm::SmallVector<bool, 32> find_clean_entries(const BlockLayout& layout, llvm::ArrayRef<BlockCharge> charges) {
  llvm::SmallVector<bool, 32> clean_in(layout.blocks.size(), true);
  auto clean_out = [&](unsigned i) {
    return !layout.exact_points[i].empty() || (charges[i].cost == 0 && clean_in[i]);
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (unsigned i = 1; i < layout.blocks.size(); ++i) {
      if (!clean_in[i]) continue;
      for (const llvm::BasicBlock* predecessor : llvm::predecessors(layout.blocks[i])) {
        if (!clean_out(layout.index.lookup(predecessor))) {
          clean_in[i] = false;
          changed = true;
          break;
        }
      }
    }
  }
  return clean_in;
}

// One read-modify-write of a pending value; dropped when the amount turns
// out to be 0 on every path.
struct PendingUpdate {
  llvm::Instruction* address;
  llvm::Instruction* load;
  llvm::Instruction* update;
  llvm::Instruction* store;
};

// Inserts the charges through two function-local slots, then promotes the
// slots to registers and folds what became constant.
class Weaver {
 public:
  Weaver(llvm::Function& function, const PendingState& state) : function_(function), state_(state) {}

  // Charges on the edges off a spanning tree; see ChargeTree.h.
  bool insert_tree_charges(const BlockLayout& layout, llvm::ArrayRef<BlockCharge> charges,
                           llvm::ArrayRef<bool> clean_in) {
    llvm::SmallVector<ChargeBlock, 32> blocks;
    for (unsigned i = 0; i < layout.blocks.size(); ++i) {
      blocks.push_back({layout.blocks[i], charges[i], !layout.exact_points[i].empty(), clean_in[i]});
    }
    const ChargePlan plan = plan_charges(function_, blocks);
    if (!plan.placeable) return false;
    llvm::IRBuilder<> builder(function_.getContext());
    llvm::Instruction* entry_start = create_slots(builder);
    for (unsigned i = 0; i < layout.blocks.size(); ++i) {
      llvm::Instruction* start = (i == 0) ? entry_start : &*layout.blocks[i]->getFirstInsertionPt();
      // A clean entry drops what came in, so its own step is all the slots
      // hold; the step must not come before the reset.
      if (i != 0 && clean_in[i]) {
        set_slots(builder, start, Amount{});
      }
      if (!plan.own_step[i].is_zero()) add_to_slots(builder, start, plan.own_step[i]);
    }
    place_edge_charges(builder, plan.edges);
    for (unsigned i = 0; i < layout.blocks.size(); ++i) {
      if (layout.exact_points[i].empty()) continue;
      write_out_at(builder, layout.exact_points[i].front(), plan.potential[i]);
      commit_before_returns(builder, layout.exact_points[i]);
    }
    drop_commit_after_musttail();
    split_and_charge(builder);
    return true;
  }

  // One step per block: for control flow the tree cannot charge.
  void insert_block_charges(const BlockLayout& layout, llvm::ArrayRef<BlockCharge> charges,
                            llvm::ArrayRef<bool> clean_in) {
    llvm::IRBuilder<> builder(function_.getContext());
    llvm::Instruction* entry_start = create_slots(builder);
    for (unsigned i = 0; i < layout.blocks.size(); ++i) {
      llvm::BasicBlock* block = layout.blocks[i];
      llvm::Instruction* start = (i == 0) ? entry_start : &*block->getFirstInsertionPt();
      const Amount own{charges[i].cost, charges[i].key};
      if (clean_in[i] && i != 0) set_slots(builder, start, Amount{});
      if (layout.exact_points[i].empty()) {
        if (!own.is_zero()) add_to_slots(builder, start, own);
      } else {
        write_out_at(builder, layout.exact_points[i].front(), own);
        commit_before_returns(builder, layout.exact_points[i]);
      }
    }
    drop_commit_after_musttail();
  }

  void promote_and_fold(const llvm::SmallPtrSetImpl<llvm::Instruction*>& original) {
    llvm::DominatorTree dominators(function_);
    llvm::SmallVector<llvm::AllocaInst*, 2> slots{local_fuel_, local_signature_};
    llvm::PromoteMemToReg(slots, dominators);
    fold(original);
  }

 private:
  // The slots, zeroed at entry. Returns where the entry block's own charge goes.
  llvm::Instruction* create_slots(llvm::IRBuilder<>& builder) {
    llvm::BasicBlock& entry = function_.getEntryBlock();
    builder.SetInsertPoint(&entry, entry.begin());
    local_fuel_ = builder.CreateAlloca(builder.getInt64Ty(), nullptr, "metering.fuel");
    local_signature_ = builder.CreateAlloca(builder.getInt64Ty(), nullptr, "metering.signature");
    builder.CreateStore(builder.getInt64(0), local_fuel_);
    llvm::Instruction* last = builder.CreateStore(builder.getInt64(0), local_signature_);
    return last->getNextNode() != nullptr ? last->getNextNode() : &*entry.getFirstInsertionPt();
  }

  void set_slots(llvm::IRBuilder<>& builder, llvm::Instruction* before, const Amount& amount) {
    builder.SetInsertPoint(before);
    builder.CreateStore(builder.getInt64(amount.fuel), local_fuel_);
    builder.CreateStore(builder.getInt64(amount.signature), local_signature_);
  }

  void add_to_slots(llvm::IRBuilder<>& builder, llvm::Instruction* before, const Amount& amount) {
    builder.SetInsertPoint(before);
    add_to_slots(builder, builder.getInt64(amount.fuel), key_operand(builder, amount.signature));
  }

  // A key that is no 32-bit immediate is read from the function's key table:
  // on x86_64 an operand of the xor instead of a 64-bit move before it, on
  // aarch64 adrp and ldr instead of up to four moves. The table is not a
  // constant to the compiler, which would fold its loads back into
  // immediates (aarch64's instruction selection does); the loader makes it
  // read-only once relocated (finish_key_table).
  llvm::Value* key_operand(llvm::IRBuilder<>& builder, uint64_t key) {
    if (static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(key))) == key) {
      return builder.getInt64(key);
    }
    if (key_table_ == nullptr) {
      key_table_ = new llvm::GlobalVariable(*function_.getParent(), builder.getInt64Ty(), false,
                                            llvm::GlobalValue::PrivateLinkage, nullptr, "metering.keys");
    }
    auto [entry, inserted] = key_slots_.try_emplace(key, table_keys_.size());
    if (inserted) table_keys_.push_back(key);
    llvm::Value* address = builder.CreateConstInBoundsGEP1_64(builder.getInt64Ty(), key_table_, entry->second);
    return builder.CreateAlignedLoad(builder.getInt64Ty(), address, llvm::Align(8));
  }

 public:
  // The table, once every key is known.
  void finish_key_table() {
    if (key_table_ == nullptr) return;
    auto* type = llvm::ArrayType::get(llvm::Type::getInt64Ty(function_.getContext()), table_keys_.size());
    auto* table = new llvm::GlobalVariable(*function_.getParent(), type, false,
                                           llvm::GlobalValue::PrivateLinkage,
                                           llvm::ConstantDataArray::get(function_.getContext(), table_keys_),
                                           "");
    table->setAlignment(llvm::Align(8));
    // Written by nothing; a relocation-read-only section keeps it so.
    table->setSection(kKeyTableSection);
    table->takeName(key_table_);
    key_table_->replaceAllUsesWith(table);
    key_table_->eraseFromParent();
  }

 private:
  // At the builder's position.
  void add_to_slots(llvm::IRBuilder<>& builder, llvm::Value* fuel, llvm::Value* signature) {
    llvm::Value* held_fuel = builder.CreateLoad(builder.getInt64Ty(), local_fuel_);
    builder.CreateStore(builder.CreateAdd(held_fuel, fuel), local_fuel_);
    llvm::Value* held_signature = builder.CreateLoad(builder.getInt64Ty(), local_signature_);
    builder.CreateStore(builder.CreateXor(held_signature, signature), local_signature_);
  }

  // At the end of a single-successor source, the start of a single-predecessor
  // target, or on a new block splitting the edge (after everything else, so
  // positions stay put). A select on a two-way branch's condition measured
  // slower than the split: it runs on both paths, and the branch's compare
  // is repeated for it.
  void place_edge_charges(llvm::IRBuilder<>& builder, llvm::ArrayRef<EdgeCharge> edges) {
    for (const EdgeCharge& edge : edges) {
      if (edge.from->getUniqueSuccessor() == edge.to) {
        add_to_slots(builder, edge.from->getTerminator(), edge.amount);
      } else if (edge.to->getUniquePredecessor() == edge.from) {
        add_to_slots(builder, &*edge.to->getFirstInsertionPt(), edge.amount);
      } else {
        to_split_.push_back(edge);
      }
    }
  }

  void split_and_charge(llvm::IRBuilder<>& builder) {
    for (const EdgeCharge& edge : to_split_) {
      llvm::Instruction* terminator = edge.from->getTerminator();
      unsigned successor = 0;
      while (terminator->getSuccessor(successor) != edge.to) ++successor;
      llvm::BasicBlock* middle = llvm::SplitCriticalEdge(
          terminator, successor, llvm::CriticalEdgeSplittingOptions().setMergeIdenticalEdges());
      add_to_slots(builder, middle->getTerminator(), edge.amount);
    }
  }

  // What the slots hold plus `amount` is written out at the block's first
  // exact point; after it nothing is held until the next block.
  void write_out_at(llvm::IRBuilder<>& builder, llvm::Instruction* first, const Amount& amount) {
    builder.SetInsertPoint(first);
    llvm::Value* fuel = builder.CreateLoad(builder.getInt64Ty(), local_fuel_);
    llvm::Value* signature = builder.CreateLoad(builder.getInt64Ty(), local_signature_);
    fuel = builder.CreateAdd(fuel, builder.getInt64(amount.fuel));
    signature = builder.CreateXor(signature, key_operand(builder, amount.signature));
    write_out(builder, fuel, signature);
    builder.CreateStore(builder.getInt64(0), local_fuel_);
    builder.CreateStore(builder.getInt64(0), local_signature_);
  }

  void commit_before_returns(llvm::IRBuilder<>& builder, llvm::ArrayRef<llvm::Instruction*> points) {
    if (!state_.commits) return;
    for (llvm::Instruction* point : points) {
      if (!is_return(*point)) continue;
      builder.SetInsertPoint(point);
      builder.CreateCall(state_.commit);
    }
  }

  // A musttail call has already committed; its return must follow directly.
  void drop_commit_after_musttail() {
    for (llvm::BasicBlock& block : function_) {
      auto* ret = llvm::dyn_cast<llvm::ReturnInst>(block.getTerminator());
      if (ret == nullptr) continue;
      auto* commit = llvm::dyn_cast_or_null<llvm::CallInst>(ret->getPrevNode());
      if (commit == nullptr || commit->getCalledOperand() != state_.commit.getCallee()) continue;
      auto* call = llvm::dyn_cast_or_null<llvm::CallInst>(commit->getPrevNode());
      if (call != nullptr && call->isMustTailCall()) commit->eraseFromParent();
    }
  }

  // Adds to the thread's pending values.
  void write_out(llvm::IRBuilder<>& builder, llvm::Value* fuel, llvm::Value* signature) {
    auto* base = llvm::cast<llvm::Instruction>(builder.CreateThreadLocalAddress(state_.fuel));
    update_pending(builder, base, llvm::Instruction::Add, fuel);
    auto* signature_address =
        llvm::cast<llvm::Instruction>(builder.CreateConstGEP1_64(builder.getInt8Ty(), base, kSignatureOffset));
    update_pending(builder, signature_address, llvm::Instruction::Xor, signature);
  }

  void update_pending(llvm::IRBuilder<>& builder, llvm::Instruction* address, llvm::Instruction::BinaryOps op,
                      llvm::Value* amount) {
    auto* load = builder.CreateAlignedLoad(builder.getInt64Ty(), address, llvm::Align(8));
    // Built without folding so the update stays an instruction to inspect.
    auto* update = llvm::BinaryOperator::Create(op, load, amount);
    builder.Insert(update);
    auto* store = builder.CreateAlignedStore(update, address, llvm::Align(8));
    updates_.push_back({address, load, update, store});
    update_values_.insert(update);
  }

  // After promotion, amounts that are constants on all paths fold; updates by
  // 0 go away, so a write-out right after another costs nothing.
  void fold(const llvm::SmallPtrSetImpl<llvm::Instruction*>& original) {
    const llvm::SimplifyQuery query(function_.getDataLayout());
    for (bool changed = true; changed;) {
      changed = false;
      for (llvm::BasicBlock& block : function_) {
        for (llvm::Instruction& inst : llvm::make_early_inc_range(block)) {
          if (original.contains(&inst) || update_values_.contains(&inst)) continue;
          if (!llvm::isa<llvm::PHINode, llvm::BinaryOperator>(inst)) continue;
          if (llvm::Value* simpler = llvm::simplifyInstruction(&inst, query)) {
            inst.replaceAllUsesWith(simpler);
            inst.eraseFromParent();
            changed = true;
          }
        }
      }
    }
    llvm::SmallVector<llvm::Instruction*, 16> unused_addresses;
    for (PendingUpdate& update : updates_) {
      auto* amount = llvm::dyn_cast<llvm::ConstantInt>(update.update->getOperand(1));
      if (amount == nullptr || !amount->isZero()) continue;
      update.store->eraseFromParent();
      update.update->eraseFromParent();
      update.load->eraseFromParent();
      unused_addresses.push_back(update.address);
    }
    // The signature's address is the fuel's plus 8: last made, first gone.
    for (llvm::Instruction* address : llvm::reverse(unused_addresses)) {
      if (address->use_empty()) address->eraseFromParent();
    }
  }

  llvm::Function& function_;
  PendingState state_;
  llvm::AllocaInst* local_fuel_ = nullptr;  // charged since the last write-out
  llvm::AllocaInst* local_signature_ = nullptr;
  llvm::SmallVector<PendingUpdate, 16> updates_;
  llvm::SmallPtrSet<llvm::Instruction*, 16> update_values_;  // kept as they are by the folding
  llvm::SmallVector<EdgeCharge, 4> to_split_;
  llvm::GlobalVariable* key_table_ = nullptr;  // a placeholder until the keys are known
  llvm::DenseMap<uint64_t, uint64_t> key_slots_;
  llvm::SmallVector<uint64_t, 16> table_keys_;
};

}  // namespace

void weave_pending(llvm::Function& function, llvm::ArrayRef<BlockCharge> charges, const PendingState& state) {
  const BlockLayout layout = lay_out(function);
  const llvm::SmallVector<bool, 32> clean_in = find_clean_entries(layout, charges);
  Weaver weaver(function, state);
  if (!state.spanning_tree || !weaver.insert_tree_charges(layout, charges, clean_in)) weaver.insert_block_charges(layout, charges, clean_in);
  weaver.promote_and_fold(layout.original);
  weaver.finish_key_table();
  for (llvm::Instruction& inst : llvm::instructions(function)) {
    if (!layout.original.contains(&inst)) mark_inserted(inst);
  }
}

}  // namespace metering
