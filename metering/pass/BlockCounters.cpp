#include "BlockCounters.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/ModuleUtils.h>

#include "Inserted.h"

namespace metering {

namespace {

constexpr const char* kProfileSection = "__metering_profile";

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
  counts->setAlignment(llvm::Align(8));
  return counts;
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

// { source, functions, function count, counts } in the section the runtime
// walks; kept by llvm.used, since only the section bounds refer to it.
void register_module(llvm::Module& module, llvm::StringRef source, llvm::GlobalVariable* functions,
                     size_t function_count, llvm::GlobalVariable* counts) {
  llvm::LLVMContext& context = module.getContext();
  llvm::Type* pointer = llvm::PointerType::getUnqual(context);
  llvm::Type* size = llvm::Type::getInt64Ty(context);
  auto* type = llvm::StructType::get(pointer, pointer, size, pointer);
  llvm::Constant* fields[] = {private_string(module, source, "metering.profile.source"), functions,
                              llvm::ConstantInt::get(size, function_count), counts};
  auto* record = new llvm::GlobalVariable(module, type, true, llvm::GlobalValue::PrivateLinkage,
                                          llvm::ConstantStruct::get(type, fields), "metering.profile.module");
  record->setSection(kProfileSection);
  record->setAlignment(llvm::Align(8));
  llvm::appendToUsed(module, {record});
}

// Relaxed: exact when threads share a block, and no ordering is needed
// before the dump reads them at exit.
void increment_at_start(llvm::BasicBlock& block, llvm::GlobalVariable* counts, uint64_t index) {
  llvm::IRBuilder<> builder(&block, block.getFirstNonPHIOrDbgOrAlloca());
  llvm::Value* counter = builder.CreateConstInBoundsGEP2_64(counts->getValueType(), counts, 0, index);
  llvm::Instruction* increment = builder.CreateAtomicRMW(llvm::AtomicRMWInst::Add, counter, builder.getInt64(1),
                                                         llvm::Align(8), llvm::AtomicOrdering::Monotonic);
  if (auto* address = llvm::dyn_cast<llvm::Instruction>(counter)) mark_inserted(*address);
  mark_inserted(*increment);
}

}  // namespace

CountedFunction record_blocks(llvm::Function& function) {
  CountedFunction counted{&function, {}};
  for (llvm::BasicBlock& block : function) counted.blocks.push_back(&block);
  return counted;
}

void count_block_runs(llvm::Module& module, llvm::ArrayRef<CountedFunction> functions, llvm::StringRef source) {
  llvm::GlobalVariable* counts = create_counts(module, count_blocks(functions));
  register_module(module, source, create_function_table(module, functions), functions.size(), counts);
  uint64_t index = 0;
  for (const CountedFunction& counted : functions) {
    for (llvm::BasicBlock* block : counted.blocks) increment_at_start(*block, counts, index++);
  }
}

}  // namespace metering
