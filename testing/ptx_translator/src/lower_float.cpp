// Floating-point arithmetic on f32 and f64. The rounding that is written
// (round to nearest even where none is), never a contraction into an fma,
// .ftz/.sat on f32, and single precision's one NaN, 0x7FFFFFFF. f64 NaNs are
// the host's. Approximate instructions (.approx, .full and the MUFU family)
// are refused: their bits are not documented.
#include <llvm/IR/Constants.h>

#include "rounding.hpp"

namespace ptx {
namespace {

using llvm::Value;

// Gives the instruction's one float type and refuses what this group does not lower. The
// approximate forms are caught here, before the callers' allow_only, so they are reported as
// unsupported and not as an unknown qualifier.
PtxType float_type(const Instruction& in) {
  PtxType t = sole_type(in);
  if (!t.is_float()) refuse_invalid(in.line, quoted(in.opcode) + " needs a float type");
  if (t.bits == 16) refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' on .f16");
  if (t.bits == 64 && has_any(in, {"ftz", "sat"})) refuse_invalid(in.line, ".ftz and .sat apply to .f32 only");
  if (has_any(in, {"approx", "full"}))
    refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' (approximate forms are refused)");
  return t;
}

// Looks only at the written qualifiers. The 16-bit formats count as well, so that they go to the
// float lowerers and not to the integer ones.
bool is_float_instruction(const Instruction& in) {
  for (const auto& q : in.qualifiers)
    if (q == "f32" || q == "f64" || q == "f16" || q == "f16x2" || q == "bf16" || q == "bf16x2") return true;
  return false;
}

// Flushes inputs under .ftz (f32).
Value* input(FunctionLowering& f, const Instruction& in, size_t index, PtxType t) {
  Value* v = f.read(in.operands[index], t);
  // Flushing each input as it is read means the operation itself sees no subnormal under .ftz.
  return t.bits == 32 && in.has("ftz") ? flush_subnormal(f, v) : v;
}

// The f32 result rules: .ftz, .sat, the canonical NaN.
Value* result(FunctionLowering& f, const Instruction& in, PtxType t, Value* v) {
  // An f64 result is written as computed; float_type has already refused .ftz and .sat for it.
  if (t.bits != 32) return v;
  if (in.has("ftz")) v = flush_subnormal(f, v);
  if (in.has("sat")) return saturate(f, v);
  return canonical_nan(f, v);
}

// add/sub/mul/div/fma with an optional (add/sub/mul) or mandatory rounding.
void arithmetic(FunctionLowering& f, const Instruction& in, llvm::Intrinsic::ID constrained, bool rounding_required) {
  // The constrained intrinsic's id names the operation on both paths: it is emitted itself for a
  // directed rounding, and it selects the matching plain instruction for nearest.
  PtxType t = float_type(in);
  allow_only(in, {"rn", "rz", "rm", "rp", "ftz", "sat"});
  auto mode = rounding_of(in, false);
  if (!mode && rounding_required) refuse_invalid(in.line, quoted(in.opcode) + " needs a rounding modifier");
  // Only fma has a third source; the destination is counted on top of the sources.
  size_t sources = constrained == llvm::Intrinsic::experimental_constrained_fma ? 3 : 2;
  expect_operands(in, sources + 1);
  std::vector<Value*> args;
  for (size_t i = 1; i <= sources; ++i) args.push_back(input(f, in, i, t));
  auto& b = f.builder;
  Value* r;
  // An omitted modifier counts as nearest, which the plain instructions already use. The mode is
  // dereferenced only when it is present and different from nearest.
  if (mode.value_or(Rounding::nearest) != Rounding::nearest) {
    r = with_rounding(f, *mode, constrained, args, f.ir_type(t));
  } else {
    switch (constrained) {
      case llvm::Intrinsic::experimental_constrained_fadd: r = b.CreateFAdd(args[0], args[1]); break;
      case llvm::Intrinsic::experimental_constrained_fsub: r = b.CreateFSub(args[0], args[1]); break;
      case llvm::Intrinsic::experimental_constrained_fmul: r = b.CreateFMul(args[0], args[1]); break;
      case llvm::Intrinsic::experimental_constrained_fdiv: r = b.CreateFDiv(args[0], args[1]); break;
      // What remains is fma. The intrinsic rounds once, after the exact product and sum, which a
      // separate multiply and add would not do.
      default: r = b.CreateIntrinsic(llvm::Intrinsic::fma, {args[0]->getType()}, args); break;
    }
  }
  f.write(in.operands[0], result(f, in, t, r), t);
}

// Lowers rcp and sqrt. Both demand a written rounding, and .sat is not among the qualifiers they
// accept.
void unary_rounded(FunctionLowering& f, const Instruction& in, bool reciprocal) {
  PtxType t = float_type(in);
  allow_only(in, {"rn", "rz", "rm", "rp", "ftz"});
  auto mode = rounding_of(in, false);
  if (!mode) refuse_invalid(in.line, quoted(in.opcode) + " needs a rounding modifier");
  expect_operands(in, 2);
  Value* a = input(f, in, 1, t);
  auto& b = f.builder;
  auto* type = f.ir_type(t);
  Value* r;
  if (reciprocal) {
    Value* one = llvm::ConstantFP::get(type, 1.0);
    // The reciprocal is a real division of 1 by the input, so it is rounded correctly in each mode
    // and is not an estimate.
    r = *mode == Rounding::nearest
            ? b.CreateFDiv(one, a)
            : with_rounding(f, *mode, llvm::Intrinsic::experimental_constrained_fdiv, {one, a}, type);
  } else {
    // The root of a negative number is a NaN, which result() turns into the canonical one for f32;
    // the root of -0 is -0.
    r = *mode == Rounding::nearest ? b.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, a)
                                   : with_rounding(f, *mode, llvm::Intrinsic::experimental_constrained_sqrt, {a}, type);
  }
  f.write(in.operands[0], result(f, in, t, r), t);
}

// abs and neg change the sign of numbers; a NaN stays a NaN (f32: the
// canonical one, f64: the same bits).
void sign_operation(FunctionLowering& f, const Instruction& in, bool negate) {
  PtxType t = float_type(in);
  allow_only(in, {"ftz"});
  expect_operands(in, 2);
  auto& b = f.builder;
  Value* a = input(f, in, 1, t);
  Value* r = negate ? b.CreateFNeg(a) : b.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, a);
  // fneg and fabs act on the sign bit even of a NaN. Only a NaN is unordered with itself, so the
  // select hands back the original bits in that case; for f32 result() does the NaN's part.
  if (t.bits == 64) r = b.CreateSelect(b.CreateFCmpUNO(a, a), a, r);
  f.write(in.operands[0], result(f, in, t, r), t);
}

// min/max: one NaN gives the other operand, two give the canonical NaN; -0
// is below +0 whatever the order. .NaN: any NaN gives the canonical NaN.
void min_max(FunctionLowering& f, const Instruction& in, bool max) {
  PtxType t = float_type(in);
  allow_only(in, {"ftz", "NaN"});
  if (in.has("NaN") && t.bits != 32) refuse_invalid(in.line, ".NaN applies to .f32 only");
  expect_operands(in, 3);
  auto& b = f.builder;
  Value* x = input(f, in, 1, t);
  Value* y = input(f, in, 2, t);
  // These intrinsics already order -0 below +0, but they return a NaN as soon as one input is a
  // NaN. The selects below put the other operand back.
  Value* m = b.CreateBinaryIntrinsic(max ? llvm::Intrinsic::maximum : llvm::Intrinsic::minimum, x, y);
  auto* type = f.ir_type(t);
  Value* canonical = t.bits == 32 ? f.canonical_nan32()
                                  : llvm::ConstantFP::get(f.context(), llvm::APFloat(llvm::APFloat::IEEEdouble(),
                                                                                     llvm::APInt(64, 0x7FFFFFFFFFFFFFFF)));
  (void)type;
  Value* r;
  if (in.has("NaN")) {
    // `m` is a NaN exactly when at least one input is, so testing it covers both.
    r = b.CreateSelect(b.CreateFCmpUNO(m, m), canonical, m);
  } else {
    Value* x_nan = b.CreateFCmpUNO(x, x);
    Value* y_nan = b.CreateFCmpUNO(y, y);
    // For max(NaN, 3), `m` is a NaN, this select takes y and the next leaves 3. With two NaNs the
    // first two selects end on x with its own bits, so the canonical NaN has to be chosen last.
    r = b.CreateSelect(x_nan, y, m);
    r = b.CreateSelect(y_nan, x, r);
    r = b.CreateSelect(b.CreateAnd(x_nan, y_nan), canonical, r);
  }
  // Written without result(): the inputs are already flushed, the outcome is one of them or the
  // canonical NaN, and .sat is not accepted.
  f.write(in.operands[0], r, t);
}

// copysign d, a, b: the sign of a, the rest of b.
void copysign(FunctionLowering& f, const Instruction& in) {
  PtxType t = float_type(in);
  allow_only(in, {});
  expect_operands(in, 3);
  Value* a = f.read(in.operands[1], t);
  Value* b = f.read(in.operands[2], t);
  // LLVM's intrinsic takes the magnitude first and the sign second, the reverse of the PTX order:
  // a = -2 and b = 3 give -3.
  f.write(in.operands[0], f.builder.CreateBinaryIntrinsic(llvm::Intrinsic::copysign, b, a), t);
}

void testp(FunctionLowering& f, const Instruction& in) {
  PtxType t = float_type(in);
  allow_only(in, {"finite", "infinite", "number", "notanumber", "normal", "subnormal"});
  expect_operands(in, 2);
  auto& b = f.builder;
  // Read without a flush, as testp has to tell subnormals from zero.
  Value* a = f.read(in.operands[1], t);
  // The classes by size are tested on the absolute value, so one comparison serves both signs.
  Value* magnitude = b.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, a);
  auto* type = f.ir_type(t);
  Value* inf = llvm::ConstantFP::getInfinity(type);
  // The lower edge of the normal range: 2^-126 for f32 and 2^-1022 for f64. Nonzero magnitudes
  // below it are subnormal.
  Value* smallest_normal = llvm::ConstantFP::get(type, t.bits == 32 ? 0x1p-126 : 0x1p-1022);
  Value* zero = llvm::ConstantFP::get(type, 0.0);
  Value* r = nullptr;
  // The comparisons of the magnitude are ordered, so a NaN is in none of finite, infinite, normal
  // and subnormal. An f32 of 1e-40 is finite and subnormal but not normal.
  if (in.has("finite")) r = b.CreateFCmpOLT(magnitude, inf);
  else if (in.has("infinite")) r = b.CreateFCmpOEQ(magnitude, inf);
  else if (in.has("number")) r = b.CreateFCmpORD(a, a);
  else if (in.has("notanumber")) r = b.CreateFCmpUNO(a, a);
  else if (in.has("normal"))  // zero counts as normal
    r = b.CreateAnd(b.CreateFCmpOLT(magnitude, inf),
                    b.CreateOr(b.CreateFCmpOGE(magnitude, smallest_normal), b.CreateFCmpOEQ(magnitude, zero)));
  else if (in.has("subnormal"))
    r = b.CreateAnd(b.CreateFCmpOLT(magnitude, smallest_normal), b.CreateFCmpONE(magnitude, zero));
  else refuse_invalid(in.line, "testp needs a class");
  f.write(in.operands[0], r, PtxType{PtxType::Kind::predicate, 1});
}

void refuse_approximate(FunctionLowering&, const Instruction& in) {
  refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' (approximate forms are refused)");
}

// Opcodes that integer and float types share go to the integer lowerer
// unless a float type is written.
void chain(LowererTable& table, const std::string& opcode, Lowerer on_float) {
  // at() throws when the opcode has no entry, so the integer lowerers must be in the table before
  // the float ones are added.
  Lowerer on_integer = table.at(opcode);
  // Both lowerers are captured by value. The new entry replaces the one that was copied, so a
  // reference to the old entry would make the lambda call itself.
  table[opcode] = [on_integer, on_float](FunctionLowering& f, const Instruction& in) {
    if (is_float_instruction(in)) on_float(f, in);
    else on_integer(f, in);
  };
}

}  // namespace

// Opcodes shared with integers go through chain(), which needs their integer entry; those with
// only a float form are assigned directly.
void add_float_lowerers(LowererTable& table) {
  using llvm::Intrinsic::ID;
  auto arith = [](ID id, bool required) {
    // The inner lambda lives on in the table after this function returns, so it keeps its own
    // copies of the id and the flag.
    return [id, required](FunctionLowering& f, const Instruction& in) { arithmetic(f, in, id, required); };
  };
  chain(table, "add", arith(llvm::Intrinsic::experimental_constrained_fadd, false));
  chain(table, "sub", arith(llvm::Intrinsic::experimental_constrained_fsub, false));
  chain(table, "mul", arith(llvm::Intrinsic::experimental_constrained_fmul, false));
  // mad.f32/f64 is fma (with a rounding modifier, as it must have).
  chain(table, "mad", arith(llvm::Intrinsic::experimental_constrained_fma, true));
  // The rounding is mandatory here, so a float div that states neither a mode nor an approximate
  // form is refused as invalid.
  chain(table, "div", arith(llvm::Intrinsic::experimental_constrained_fdiv, true));
  chain(table, "abs", [](FunctionLowering& f, const Instruction& in) { sign_operation(f, in, false); });
  chain(table, "neg", [](FunctionLowering& f, const Instruction& in) { sign_operation(f, in, true); });
  chain(table, "min", [](FunctionLowering& f, const Instruction& in) { min_max(f, in, false); });
  chain(table, "max", [](FunctionLowering& f, const Instruction& in) { min_max(f, in, true); });
  table["fma"] = arith(llvm::Intrinsic::experimental_constrained_fma, true);
  table["sqrt"] = [](FunctionLowering& f, const Instruction& in) { unary_rounded(f, in, false); };
  table["rcp"] = [](FunctionLowering& f, const Instruction& in) { unary_rounded(f, in, true); };
  table["copysign"] = copysign;
  table["testp"] = testp;
  for (const char* approximate : {"ex2", "lg2", "sin", "cos", "tanh", "rsqrt"}) table[approximate] = refuse_approximate;
}

}  // namespace ptx
