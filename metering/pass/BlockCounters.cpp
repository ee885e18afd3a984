#include "BlockCounters.h"

#include <cstddef>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/ModuleUtils.h>

#include "Inserted.h"
#include "RuntimeSymbols.h"
#include "metering/profile_format.h"

namespace metering {

namespace {

// Every module's counters, one range per library: a thread's copy of the
// range keeps each counter at its offset from the start.
constexpr const char* kCountsStart = METERING_SECTION_START(METERING_PROFILE_COUNTS_SECTION);

// The records are built as the runtime reads them: every field 8 bytes, on
// the 64-bit targets the pass weaves for.
static_assert(sizeof(ProfiledFunction) == 2 * sizeof(uint64_t));
static_assert(sizeof(ProfiledModule) == 5 * sizeof(uint64_t) && offsetof(ProfiledModule, identity) == 8);

llvm::GlobalVariable* private_string(llvm::Module& module, llvm::StringRef text, const llvm::Twine& name) {
  llvm::Constant* bytes = llvm::ConstantDataArray::getString(module.getContext(), text);
  auto* string = new llvm::GlobalVariable(module, bytes->getType(), true, llvm::GlobalValue::PrivateLinkage,
                                          bytes, name);
  string->setUnnamedAddr(llvm::GlobalValue::UnnamedAddr::Global);
  string->setAlignment(llvm::Align(1));
  return string;
}

size_t count_blocks(llvm::ArrayRef<CountedFunction> functions) {
  size_t blocks = 0;
  for (const CountedFunction& counted : functions) blocks += counted.blocks.size();
  return blocks;
}

llvm::GlobalVariable* create_counts(llvm::Module& module, size_t blocks) {
  auto* type = llvm::ArrayType::get(llvm::Type::getInt64Ty(module.getContext()), blocks);
  auto* counts = new llvm::GlobalVariable(module, type, false, llvm::GlobalValue::PrivateLinkage,
                                          llvm::ConstantAggregateZero::get(type), "metering.profile.counts");
  counts->setSection(METERING_PROFILE_COUNTS_SECTION);
  counts->setAlignment(llvm::Align(8));
  return counts;
}

// Defined by the linker; hidden, so each library reaches its own range.
llvm::GlobalVariable* counts_start(llvm::Module& module) {
  auto* type = llvm::ArrayType::get(llvm::Type::getInt64Ty(module.getContext()), 0);
  auto* start = llvm::cast<llvm::GlobalVariable>(module.getOrInsertGlobal(kCountsStart, type));
  start->setVisibility(llvm::GlobalValue::HiddenVisibility);
  start->setDSOLocal(true);
  return start;
}

// One { name, blocks } per function, in manifest order.
llvm::GlobalVariable* create_function_table(llvm::Module& module, llvm::ArrayRef<CountedFunction> functions) {
  llvm::LLVMContext& context = module.getContext();
  auto* entry_type = llvm::StructType::get(llvm::PointerType::getUnqual(context), llvm::Type::getInt64Ty(context));
  std::vector<llvm::Constant*> entries;
  for (const CountedFunction& counted : functions) {
    llvm::GlobalVariable* name = private_string(module, counted.function->getName(), "metering.profile.name");
    entries.push_back(llvm::ConstantStruct::get(
        entry_type, {name, llvm::ConstantInt::get(llvm::Type::getInt64Ty(context), counted.blocks.size())}));
  }
  auto* type = llvm::ArrayType::get(entry_type, entries.size());
  auto* table = new llvm::GlobalVariable(module, type, true, llvm::GlobalValue::PrivateLinkage,
                                         llvm::ConstantArray::get(type, entries), "metering.profile.functions");
  table->setAlignment(llvm::Align(8));
  return table;
}

// A ProfiledModule in the section the runtime walks; kept by llvm.used,
// since only the section bounds refer to it.
void register_module(llvm::Module& module, llvm::StringRef source, uint64_t identity,
                     llvm::GlobalVariable* functions, size_t function_count, llvm::GlobalVariable* counts) {
  llvm::LLVMContext& context = module.getContext();
  llvm::Type* pointer = llvm::PointerType::getUnqual(context);
  llvm::Type* word = llvm::Type::getInt64Ty(context);
  auto* type = llvm::StructType::get(pointer, word, pointer, word, pointer);
  llvm::Constant* fields[] = {private_string(module, source, "metering.profile.source"),
                              llvm::ConstantInt::get(word, identity), functions,
                              llvm::ConstantInt::get(word, function_count), counts};
  auto* record = new llvm::GlobalVariable(module, type, true, llvm::GlobalValue::PrivateLinkage,
                                          llvm::ConstantStruct::get(type, fields), "metering.profile.module");
  record->setSection(METERING_PROFILE_RECORDS_SECTION);
  record->setAlignment(llvm::Align(8));
  llvm::appendToUsed(module, {record});
}

struct ProfileSymbols {
  llvm::GlobalVariable* counts;
  llvm::GlobalVariable* start;
  llvm::GlobalVariable* thread_counts;
  llvm::FunctionCallee slow;
};

// The calling thread's copy of the library's counters, at the entry's first
// insertion point: read from the thread's slot, or handed out by the runtime
// on the thread's first use of the library (rare, so kept out of line). The
// entry's own code moves to a block of its own, which keeps its name.
llvm::PHINode* thread_copy_at_entry(llvm::Function& function, const ProfileSymbols& symbols) {
  llvm::BasicBlock& entry = function.getEntryBlock();
  llvm::IRBuilder<> builder(&entry, entry.getFirstNonPHIOrDbgOrAlloca());
  auto* slot = llvm::cast<llvm::Instruction>(builder.CreateThreadLocalAddress(symbols.thread_counts));
  slot->setName("metering.profile.slot");
  // Still right before the entry's code: its location serves all added here.
  mark_inserted(*slot);
  llvm::LoadInst* loaded =
      builder.CreateAlignedLoad(builder.getPtrTy(), slot, llvm::Align(8), "metering.profile.thread_copy");
  auto* missing = llvm::cast<llvm::Instruction>(builder.CreateIsNull(loaded, "metering.profile.missing"));
  llvm::Instruction* first_use_end = llvm::SplitBlockAndInsertIfThen(
      missing, builder.GetInsertPoint(), false, llvm::MDBuilder(function.getContext()).createUnlikelyBranchWeights());
  llvm::BasicBlock* first_use = first_use_end->getParent();
  llvm::BasicBlock* code = first_use_end->getSuccessor(0);
  first_use->setName("metering.profile.first_use");
  code->takeName(&entry);
  entry.setName("metering.profile.entry");

  builder.SetInsertPoint(first_use_end);
  llvm::CallInst* handed_out = builder.CreateCall(symbols.slow, {}, "metering.profile.handed_out");
  builder.SetInsertPoint(code, code->begin());
  llvm::PHINode* copy = builder.CreatePHI(builder.getPtrTy(), 2, "metering.profile.copy");
  copy->addIncoming(loaded, &entry);
  copy->addIncoming(handed_out, first_use);
  for (llvm::Instruction* inst : {static_cast<llvm::Instruction*>(loaded), missing, entry.getTerminator(),
                                  static_cast<llvm::Instruction*>(handed_out), first_use_end}) {
    inst->setDebugLoc(slot->getDebugLoc());
    mark_inserted(*inst);
  }
  return copy;
}

// This module's counters in the thread's copy: at their offset from the
// range's start. Once per function.
llvm::Value* module_counts_in(llvm::IRBuilder<>& builder, llvm::Value* copy, const ProfileSymbols& symbols) {
  auto add = [&](llvm::Instruction* inst, const llvm::Twine& name) {
    builder.Insert(inst, name);
    mark_inserted(*inst);
    return inst;
  };
  // The difference is known only once the library is linked: two addresses
  // and a subtraction, each an instruction the pass marks as its own.
  llvm::Instruction* counts =
      add(new llvm::PtrToIntInst(symbols.counts, builder.getInt64Ty()), "metering.profile.counts_address");
  llvm::Instruction* start =
      add(new llvm::PtrToIntInst(symbols.start, builder.getInt64Ty()), "metering.profile.start_address");
  llvm::Instruction* offset = add(llvm::BinaryOperator::CreateSub(counts, start), "metering.profile.offset");
  return add(llvm::GetElementPtrInst::CreateInBounds(builder.getInt8Ty(), copy, {offset}), "metering.profile.module");
}

// Only the owning thread writes its copy, so a relaxed load and store count
// exactly without a locked instruction; atomic, since the dump reads them.
void increment(llvm::IRBuilder<>& builder, llvm::Value* counts, uint64_t index) {
  llvm::Value* counter = builder.CreateConstInBoundsGEP1_64(builder.getInt64Ty(), counts, index,
                                                            "metering.profile.counter");
  llvm::LoadInst* count = builder.CreateAlignedLoad(builder.getInt64Ty(), counter, llvm::Align(8),
                                                    "metering.profile.count");
  count->setAtomic(llvm::AtomicOrdering::Monotonic);
  // Built without folding, as one instruction to mark.
  auto* next = llvm::BinaryOperator::CreateAdd(count, builder.getInt64(1));
  builder.Insert(next, "metering.profile.next");
  llvm::StoreInst* store = builder.CreateAlignedStore(next, counter, llvm::Align(8));
  store->setAtomic(llvm::AtomicOrdering::Monotonic);
  if (auto* address = llvm::dyn_cast<llvm::Instruction>(counter)) mark_inserted(*address);
  for (llvm::Instruction* inst : {static_cast<llvm::Instruction*>(count), static_cast<llvm::Instruction*>(next),
                                  static_cast<llvm::Instruction*>(store)}) {
    mark_inserted(*inst);
  }
}

// The function's counters start at index first; block 0, the entry, counts
// once the thread's copy is known.
void count_function_runs(const CountedFunction& counted, const ProfileSymbols& symbols, uint64_t first) {
  llvm::PHINode* copy = thread_copy_at_entry(*counted.function, symbols);
  llvm::IRBuilder<> builder(copy->getNextNode());
  llvm::Value* counts = module_counts_in(builder, copy, symbols);
  increment(builder, counts, first);
  for (size_t b = 1; b < counted.blocks.size(); ++b) {
    llvm::BasicBlock& block = *counted.blocks[b];
    builder.SetInsertPoint(&block, block.getFirstNonPHIOrDbgOrAlloca());
    increment(builder, counts, first + b);
  }
}

}  // namespace

CountedFunction record_blocks(llvm::Function& function) {
  CountedFunction counted{&function, {}};
  for (llvm::BasicBlock& block : function) counted.blocks.push_back(&block);
  return counted;
}

void count_block_runs(llvm::Module& module, llvm::ArrayRef<CountedFunction> functions, llvm::StringRef source,
                      uint64_t identity) {
  llvm::GlobalVariable* counts = create_counts(module, count_blocks(functions));
  register_module(module, source, identity, create_function_table(module, functions), functions.size(), counts);
  const ProfileSymbols symbols{counts, counts_start(module), thread_counts(module),
                               thread_counts_slow_function(module)};
  uint64_t first = 0;
  for (const CountedFunction& counted : functions) {
    count_function_runs(counted, symbols, first);
    first += counted.blocks.size();
  }
}

}  // namespace metering
