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

// The records are built as the runtime reads them: every field 8 bytes, on
// the 64-bit targets the pass weaves for.
static_assert(sizeof(ProfiledFunction) == 4 * sizeof(uint64_t));
static_assert(sizeof(ProfiledModule) == 5 * sizeof(uint64_t) && offsetof(ProfiledModule, identity) == 8);
constexpr uint64_t kLastEnteredOffset = offsetof(CallingContext, last_entered);
constexpr uint64_t kCountsOffset = offsetof(CallingContext, counts);
static_assert(offsetof(CallingContext, function) == 0);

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

// One counter per manifest row, in the section of all the library's: where
// the runtime adds up each row's counts over the contexts when it writes
// them, and where a thread without memory for contexts counts.
llvm::GlobalVariable* create_counts(llvm::Module& module, size_t blocks) {
  auto* type = llvm::ArrayType::get(llvm::Type::getInt64Ty(module.getContext()), blocks);
  auto* counts = new llvm::GlobalVariable(module, type, false, llvm::GlobalValue::PrivateLinkage,
                                          llvm::ConstantAggregateZero::get(type), "metering.profile.counts");
  counts->setSection(METERING_PROFILE_COUNTS_SECTION);
  counts->setAlignment(llvm::Align(8));
  return counts;
}

llvm::StructType* module_record_type(llvm::LLVMContext& context) {
  llvm::Type* pointer = llvm::PointerType::getUnqual(context);
  llvm::Type* word = llvm::Type::getInt64Ty(context);
  return llvm::StructType::get(pointer, word, pointer, word, pointer);
}

// A ProfiledModule in the section the runtime walks; kept by llvm.used,
// since only the section bounds refer to it. Its functions are filled in
// after, as they point back at it.
llvm::GlobalVariable* create_module_record(llvm::Module& module) {
  auto* record = new llvm::GlobalVariable(module, module_record_type(module.getContext()), true,
                                          llvm::GlobalValue::PrivateLinkage, nullptr, "metering.profile.module");
  record->setSection(METERING_PROFILE_RECORDS_SECTION);
  record->setAlignment(llvm::Align(8));
  llvm::appendToUsed(module, {record});
  return record;
}

// One { name, blocks, module, first counter } per function, in manifest
// order; a function's calling contexts are known by its entry's address.
llvm::GlobalVariable* create_function_table(llvm::Module& module, llvm::ArrayRef<CountedFunction> functions,
                                            llvm::GlobalVariable* record, llvm::GlobalVariable* counts) {
  llvm::LLVMContext& context = module.getContext();
  llvm::Type* pointer = llvm::PointerType::getUnqual(context);
  llvm::Type* word = llvm::Type::getInt64Ty(context);
  auto* entry_type = llvm::StructType::get(pointer, word, pointer, pointer);
  std::vector<llvm::Constant*> entries;
  uint64_t first = 0;
  for (const CountedFunction& counted : functions) {
    llvm::GlobalVariable* name = private_string(module, counted.function->getName(), "metering.profile.name");
    llvm::Constant* first_counter = llvm::ConstantExpr::getInBoundsGetElementPtr(
        counts->getValueType(), counts, llvm::ArrayRef<llvm::Constant*>{llvm::ConstantInt::get(word, 0),
                                                                          llvm::ConstantInt::get(word, first)});
    entries.push_back(llvm::ConstantStruct::get(
        entry_type, {name, llvm::ConstantInt::get(word, counted.blocks.size()), record, first_counter}));
    first += counted.blocks.size();
  }
  auto* type = llvm::ArrayType::get(entry_type, entries.size());
  auto* table = new llvm::GlobalVariable(module, type, true, llvm::GlobalValue::PrivateLinkage,
                                         llvm::ConstantArray::get(type, entries), "metering.profile.functions");
  table->setAlignment(llvm::Align(8));
  return table;
}

void fill_module_record(llvm::GlobalVariable* record, llvm::StringRef source, uint64_t identity,
                        llvm::GlobalVariable* functions, size_t function_count, llvm::GlobalVariable* counts) {
  llvm::Module& module = *record->getParent();
  llvm::Type* word = llvm::Type::getInt64Ty(module.getContext());
  llvm::Constant* fields[] = {private_string(module, source, "metering.profile.source"),
                              llvm::ConstantInt::get(word, identity), functions,
                              llvm::ConstantInt::get(word, function_count), counts};
  record->setInitializer(llvm::ConstantStruct::get(module_record_type(module.getContext()), fields));
}

struct ProfileSymbols {
  llvm::GlobalVariable* functions;
  llvm::GlobalVariable* current;
  llvm::FunctionCallee enter;
};

llvm::Instruction* add_marked(llvm::IRBuilder<>& builder, llvm::Instruction* inst, const llvm::Twine& name = "") {
  builder.Insert(inst, name);
  mark_inserted(*inst);
  return inst;
}

// A field of a calling context, as the woven code reads it: only the
// owning thread writes a context's head.
llvm::LoadInst* load_field(llvm::IRBuilder<>& builder, llvm::Value* context, uint64_t offset, const llvm::Twine& name) {
  llvm::Value* address = builder.CreateConstInBoundsGEP1_64(builder.getInt8Ty(), context, offset, name + "_field");
  if (auto* inst = llvm::dyn_cast<llvm::Instruction>(address)) mark_inserted(*inst);
  llvm::LoadInst* loaded = builder.CreateAlignedLoad(builder.getPtrTy(), address, llvm::Align(8), name);
  mark_inserted(*loaded);
  return loaded;
}

// What the entry leaves the function's other blocks: where the thread's
// current context is kept, the caller's context (null when the caller is
// not counted code) and the function's own, and its counters.
struct EnteredContext {
  llvm::Value* slot;
  llvm::Value* caller;
  llvm::Value* own;
  llvm::Value* counts;
};

// At the entry's first insertion point: the function's context under the
// caller's, the one the caller entered last when it is this function's
// (two loads and a compare), else the runtime's (the first call from that
// context, recursion folded onto the ancestor, or no context yet). The
// entry's own code moves to a block of its own, which keeps its name.
EnteredContext enter_context(llvm::Function& function, const ProfileSymbols& symbols, uint64_t index) {
  llvm::LLVMContext& context = function.getContext();
  llvm::BasicBlock& entry = function.getEntryBlock();
  llvm::IRBuilder<> builder(&entry, entry.getFirstNonPHIOrDbgOrAlloca());
  auto* slot = llvm::cast<llvm::Instruction>(builder.CreateThreadLocalAddress(symbols.current));
  slot->setName("metering.profile.slot");
  // Still right before the entry's code: its location serves all added here.
  mark_inserted(*slot);
  const llvm::DebugLoc location = slot->getDebugLoc();
  llvm::LoadInst* caller =
      builder.CreateAlignedLoad(builder.getPtrTy(), slot, llvm::Align(8), "metering.profile.caller");
  mark_inserted(*caller);
  llvm::Constant* record = llvm::ConstantExpr::getInBoundsGetElementPtr(
      symbols.functions->getValueType(), symbols.functions,
      llvm::ArrayRef<llvm::Constant*>{builder.getInt64(0), builder.getInt64(index)});

  llvm::BasicBlock* code = entry.splitBasicBlock(builder.GetInsertPoint());
  code->takeName(&entry);
  entry.setName("metering.profile.entry");
  auto* check = llvm::BasicBlock::Create(context, "metering.profile.check", &function, code);
  auto* ask = llvm::BasicBlock::Create(context, "metering.profile.ask", &function, code);
  const auto unlikely = llvm::MDBuilder(context).createUnlikelyBranchWeights();

  entry.getTerminator()->eraseFromParent();
  builder.SetInsertPoint(&entry);
  llvm::Value* outside = add_marked(builder, new llvm::ICmpInst(llvm::CmpInst::ICMP_EQ, caller,
                                                                llvm::ConstantPointerNull::get(builder.getPtrTy())),
                                    "metering.profile.outside");
  builder.CreateCondBr(outside, ask, check, unlikely);

  builder.SetInsertPoint(check);
  llvm::LoadInst* last = load_field(builder, caller, kLastEnteredOffset, "metering.profile.last");
  llvm::LoadInst* last_function = load_field(builder, last, 0, "metering.profile.last_function");
  llvm::Value* hit = add_marked(builder, new llvm::ICmpInst(llvm::CmpInst::ICMP_EQ, last_function, record),
                                "metering.profile.hit");
  builder.CreateCondBr(hit, code, ask, llvm::MDBuilder(context).createLikelyBranchWeights());

  builder.SetInsertPoint(ask);
  llvm::CallInst* asked = builder.CreateCall(symbols.enter, {caller, record}, "metering.profile.entered");
  builder.CreateBr(code);

  builder.SetInsertPoint(code, code->begin());
  llvm::PHINode* own = builder.CreatePHI(builder.getPtrTy(), 2, "metering.profile.own");
  own->addIncoming(last, check);
  own->addIncoming(asked, ask);
  builder.CreateAlignedStore(own, slot, llvm::Align(8));
  llvm::LoadInst* counts = load_field(builder, own, kCountsOffset, "metering.profile.counts");
  // All at the entry's first line, marked as the pass's own.
  auto place = [&](llvm::Instruction& inst) {
    if (!llvm::isa<llvm::PHINode>(inst)) inst.setDebugLoc(location);
    mark_inserted(inst);
  };
  for (llvm::Instruction* inst = caller; inst != nullptr; inst = inst->getNextNode()) place(*inst);
  for (llvm::BasicBlock* block : {check, ask}) {
    for (llvm::Instruction& inst : *block) place(inst);
  }
  for (llvm::Instruction* inst = own; inst != counts->getNextNode(); inst = inst->getNextNode()) place(*inst);
  return {slot, caller, own, counts};
}

void set_current(llvm::IRBuilder<>& builder, const EnteredContext& entered, llvm::Value* context) {
  llvm::StoreInst* store = builder.CreateAlignedStore(context, entered.slot, llvm::Align(8));
  mark_inserted(*store);
}

// A return or a resume gives the caller its context back. A landing pad
// takes the function's own again: the frames that the exception left did
// not give theirs back. A musttail call must come right before its return,
// so the caller's context is back before that call.
void keep_context_on_exits(llvm::Function& function, const EnteredContext& entered) {
  std::vector<llvm::Instruction*> exits;
  std::vector<llvm::LandingPadInst*> pads;
  for (llvm::BasicBlock& block : function) {
    llvm::Instruction* terminator = block.getTerminator();
    if (llvm::isa<llvm::ReturnInst, llvm::ResumeInst>(terminator)) exits.push_back(terminator);
    if (llvm::LandingPadInst* pad = block.getLandingPadInst()) pads.push_back(pad);
  }
  for (llvm::Instruction* exit : exits) {
    llvm::Instruction* before = exit;
    if (llvm::CallInst* tail = exit->getParent()->getTerminatingMustTailCall()) before = tail;
    llvm::IRBuilder<> builder(before);
    set_current(builder, entered, entered.caller);
  }
  for (llvm::LandingPadInst* pad : pads) {
    llvm::IRBuilder<> builder(pad->getNextNode());
    set_current(builder, entered, entered.own);
  }
}

// Only the owning thread writes its contexts, so a relaxed load and store
// count exactly without a locked instruction; atomic, since the dump reads
// them.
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

// The function's context counts its blocks; block 0, the entry, counts once
// the context is known.
void count_function_runs(const CountedFunction& counted, const ProfileSymbols& symbols, uint64_t index) {
  const EnteredContext entered = enter_context(*counted.function, symbols, index);
  keep_context_on_exits(*counted.function, entered);
  llvm::IRBuilder<> builder(llvm::cast<llvm::Instruction>(entered.counts)->getNextNode());
  increment(builder, entered.counts, 0);
  for (size_t b = 1; b < counted.blocks.size(); ++b) {
    llvm::BasicBlock& block = *counted.blocks[b];
    builder.SetInsertPoint(&block, block.getFirstNonPHIOrDbgOrAlloca());
    increment(builder, entered.counts, b);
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
  llvm::GlobalVariable* record = create_module_record(module);
  llvm::GlobalVariable* table = create_function_table(module, functions, record, counts);
  fill_module_record(record, source, identity, table, functions.size(), counts);
  const ProfileSymbols symbols{table, current_context(module), enter_context_function(module)};
  for (size_t f = 0; f < functions.size(); ++f) count_function_runs(functions[f], symbols, f);
}

}  // namespace metering
