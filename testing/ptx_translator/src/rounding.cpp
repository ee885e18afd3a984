/*
 * Reads rounding modifiers and emits the IR for directed rounding, NaN canonicalization, flushing
 * and clamping. Directed rounding goes through internal helper functions, created on first use and
 * then shared through the module's helper table. The other functions emit a few compare and select
 * instructions at the current builder position and return the new value.
 */
#include "rounding.hpp"

#include <llvm/IR/Constants.h>

namespace ptx {

std::optional<Rounding> rounding_of(const Instruction& in, bool integer) {
  std::optional<Rounding> mode;
  // An unset result means no modifier was given, leaving the default to the caller. A second match
  // is refused, since two modes would contradict each other.
  auto take = [&](std::string_view word, Rounding r) {
    if (!in.has(word)) return;
    if (mode) refuse_invalid(in.line, "two rounding modifiers");
    mode = r;
  };
  if (integer) {
    take("rni", Rounding::nearest);
    take("rzi", Rounding::zero);
    take("rmi", Rounding::down);
    take("rpi", Rounding::up);
  } else {
    take("rn", Rounding::nearest);
    take("rz", Rounding::zero);
    take("rm", Rounding::down);
    take("rp", Rounding::up);
  }
  return mode;
}

namespace {

// The argument of llvm.set.rounding for each mode.
int set_rounding_argument(Rounding mode) {
  switch (mode) {
    case Rounding::zero: return 0;
    case Rounding::nearest: return 1;
    case Rounding::up: return 2;
    case Rounding::down: return 3;
  }
  return 1;
}

// Has to agree with set_rounding_argument(): that one switches the mode at run time, this one
// tells the optimizer which mode to assume.
llvm::RoundingMode llvm_rounding(Rounding mode) {
  switch (mode) {
    case Rounding::zero: return llvm::RoundingMode::TowardZero;
    case Rounding::nearest: return llvm::RoundingMode::NearestTiesToEven;
    case Rounding::up: return llvm::RoundingMode::TowardPositive;
    case Rounding::down: return llvm::RoundingMode::TowardNegative;
  }
  return llvm::RoundingMode::NearestTiesToEven;
}

std::string type_name(llvm::Type* t) {
  std::string s;
  llvm::raw_string_ostream out(s);
  t->print(out);
  return s;
}

}  // namespace

llvm::Value* with_rounding(FunctionLowering& f, Rounding mode, llvm::Intrinsic::ID id, llvm::ArrayRef<llvm::Value*> args,
                           llvm::Type* result) {
  // The operation, mode and all types are part of the name, so each combination gets its own
  // helper.
  std::string name = "ptx.rounded." + std::to_string(id) + "." + std::to_string(set_rounding_argument(mode)) + "." +
                     type_name(result);
  for (auto* a : args) name += "." + type_name(a->getType());
  // A reference to the table entry, so the assignment below also registers the new helper.
  llvm::Function*& helper = f.module.helpers[name];
  if (!helper) {
    std::vector<llvm::Type*> params;
    for (auto* a : args) params.push_back(a->getType());
    auto* type = llvm::FunctionType::get(result, params, false);
    helper = llvm::Function::Create(type, llvm::GlobalValue::InternalLinkage, name, f.module.module);
    // Strict floating point and no inlining keep the operation between the two mode switches and
    // the caller's ordinary arithmetic outside them.
    helper->addFnAttr(llvm::Attribute::StrictFP);
    helper->addFnAttr(llvm::Attribute::NoInline);
    auto* block = llvm::BasicBlock::Create(f.context(), "entry", helper);
    llvm::IRBuilder<> b(block);
    b.setIsFPConstrained(true);
    b.setDefaultConstrainedExcept(llvm::fp::ebIgnore);
    b.setDefaultConstrainedRounding(llvm_rounding(mode));
    b.CreateIntrinsic(llvm::Intrinsic::set_rounding, {}, {b.getInt32(set_rounding_argument(mode))});
    std::vector<llvm::Value*> values;
    for (auto& arg : helper->args()) values.push_back(&arg);
    llvm::Value* r;
    bool is_cast = id == llvm::Intrinsic::experimental_constrained_fptrunc ||
                   id == llvm::Intrinsic::experimental_constrained_sitofp ||
                   id == llvm::Intrinsic::experimental_constrained_uitofp;
    if (is_cast) {
      r = b.CreateConstrainedFPCast(id, values[0], result);
    } else {
      auto* callee = llvm::Intrinsic::getDeclaration(&f.module.module, id, {result});
      r = b.CreateConstrainedFPCall(callee, values);
    }
    // Goes back to nearest, not to a saved mode, so the surrounding code is expected to run in
    // nearest.
    b.CreateIntrinsic(llvm::Intrinsic::set_rounding, {}, {b.getInt32(set_rounding_argument(Rounding::nearest))});
    b.CreateRet(r);
  }
  return f.builder.CreateCall(helper, args);
}

llvm::Value* canonical_nan(FunctionLowering& f, llvm::Value* v) {
  auto& b = f.builder;
  // A value compares unordered with itself only when it is NaN.
  return b.CreateSelect(b.CreateFCmpUNO(v, v), f.canonical_nan32(), v);
}

llvm::Value* flush_subnormal(FunctionLowering& f, llvm::Value* v) {
  auto& b = f.builder;
  // 2^-126 is the smallest normal f32. The ordered compare is false for NaN, which passes through
  // unchanged.
  auto* smallest_normal = llvm::ConstantFP::get(v->getType(), 0x1p-126);
  auto* zero = llvm::ConstantFP::get(v->getType(), 0.0);
  llvm::Value* tiny = b.CreateFCmpOLT(b.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, v), smallest_normal);
  return b.CreateSelect(tiny, b.CreateBinaryIntrinsic(llvm::Intrinsic::copysign, zero, v), v);
}

llvm::Value* saturate(FunctionLowering& f, llvm::Value* v) {
  auto& b = f.builder;
  auto* type = v->getType();
  auto* zero = llvm::ConstantFP::get(type, 0.0);
  auto* one = llvm::ConstantFP::get(type, 1.0);
  // Read as a signed integer, a float is negative whenever its sign bit is set. That catches -0 as
  // well as -0.25, while a float compare with zero would miss -0.
  auto* bits = b.CreateBitCast(v, b.getIntNTy(type->getPrimitiveSizeInBits()));
  llvm::Value* to_zero = b.CreateOr(b.CreateFCmpUNO(v, v), b.CreateICmpSLT(bits, llvm::ConstantInt::get(bits->getType(), 0)));
  return b.CreateSelect(to_zero, zero, b.CreateSelect(b.CreateFCmpOGT(v, one), one, v));
}

}  // namespace ptx
