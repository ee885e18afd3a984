// cvt between integer and float types of every width: integer chop and
// extension (by the source's signedness, then to the register by the
// destination's), .sat clamps, float to integer always saturating with NaN
// giving 0, the rounding written for int to float and for narrowing floats.
// f16 and bf16 conversions are refused.
#include <llvm/IR/Constants.h>

#include "rounding.hpp"

namespace ptx {
namespace {

using llvm::Value;

// Bounds of an integer type as the values of a wider signed comparison.
struct IntegerRange {
  // Both bounds already have the width of the comparison, not that of the type they describe.
  llvm::APInt min, max;
};

// `bits` must exceed the type's own width. For .u32 at 33 bits the maximum 0xFFFFFFFF is a
// positive number; at 32 bits a signed comparison would take it for -1.
IntegerRange range_of(PtxType t, uint32_t bits) {
  if (t.is_signed())
    return {llvm::APInt::getSignedMinValue(t.bits).sext(bits), llvm::APInt::getSignedMaxValue(t.bits).sext(bits)};
  return {llvm::APInt::getZero(bits), llvm::APInt::getMaxValue(t.bits).zext(bits)};
}

Value* integer_to_integer(FunctionLowering& f, const Instruction& in, Value* a, PtxType to, PtxType from) {
  auto& b = f.builder;
  if (!in.has("sat")) {
    // Chopping keeps the low bits: 300 to .u8 gives 44. At equal widths the value passes
    // unchanged, so -1 as .s32 becomes 0xFFFFFFFF as .u32.
    if (to.bits <= from.bits) return b.CreateTrunc(a, f.ir_type(to));
    // The source's sign picks the extension, whatever the destination: .s8 -1 to .u32 gives
    // 0xFFFFFFFF, while .u8 255 to .s32 stays 255.
    return from.is_signed() ? b.CreateSExt(a, f.ir_type(to)) : b.CreateZExt(a, f.ir_type(to));
  }
  // Clamp in a width that holds both ranges exactly.
  uint32_t bits = std::max(to.bits, from.bits) + 1;
  // The extra bit lets one signed clamp serve every pair of types. From .u32 to .s32 the width is
  // 33, where 4294967295 is still positive and clamps to 2147483647; from .s32 to .u8, -5 clamps
  // to 0.
  auto* wide = b.getIntNTy(bits);
  Value* v = from.is_signed() ? b.CreateSExt(a, wide) : b.CreateZExt(a, wide);
  IntegerRange r = range_of(to, bits);
  v = b.CreateBinaryIntrinsic(llvm::Intrinsic::smax, v, llvm::ConstantInt::get(wide, r.min));
  v = b.CreateBinaryIntrinsic(llvm::Intrinsic::smin, v, llvm::ConstantInt::get(wide, r.max));
  // After the clamp the value fits the destination, so this loses nothing.
  return b.CreateTrunc(v, f.ir_type(to));
}

// Rounds to a whole number but stays in the float type. Nearest takes ties to even: 2.5 gives 2
// and 3.5 gives 4. For -1.5, toward zero and up give -1, down gives -2.
Value* round_to_integral(FunctionLowering& f, Value* a, Rounding mode) {
  llvm::Intrinsic::ID id = llvm::Intrinsic::roundeven;
  if (mode == Rounding::zero) id = llvm::Intrinsic::trunc;
  if (mode == Rounding::down) id = llvm::Intrinsic::floor;
  if (mode == Rounding::up) id = llvm::Intrinsic::ceil;
  return f.builder.CreateUnaryIntrinsic(id, a);
}

void convert(FunctionLowering& f, const Instruction& in) {
  auto types = instruction_types(in);
  if (types.size() != 2) refuse_invalid(in.line, "cvt needs a destination and a source type");
  PtxType to = types[0], from = types[1];
  if (to.is_pred() || from.is_pred()) refuse_invalid(in.line, "cvt does not take .pred");
  if ((to.is_float() && to.bits == 16) || (from.is_float() && from.bits == 16))
    refuse_unsupported(in.line, "unsupported instruction 'cvt' with .f16");
  for (const auto& q : in.qualifiers)
    if (q == "bf16" || q == "tf32" || q == "f16x2" || q == "bf16x2" || q.starts_with("e4m3") || q.starts_with("e5m2"))
      refuse_unsupported(in.line, "unsupported instruction 'cvt' with ." + q);
  allow_only(in, {"rn", "rz", "rm", "rp", "rni", "rzi", "rmi", "rpi", "ftz", "sat"});
  expect_operands(in, 2);
  // Untyped bits convert as unsigned integers: they extend with zeros, and .sat clamps to a range
  // that starts at 0.
  if (to.kind == PtxType::Kind::bits) to.kind = PtxType::Kind::unsigned_int;
  if (from.kind == PtxType::Kind::bits) from.kind = PtxType::Kind::unsigned_int;
  // The two families are looked up apart, because each kind of conversion below accepts one of
  // them and refuses the other: .rn and its kin round to a float's precision, .rni and its kin to
  // a whole number.
  auto float_mode = rounding_of(in, false);
  auto integer_mode = rounding_of(in, true);
  if (float_mode && integer_mode) refuse_invalid(in.line, "two rounding modifiers");
  if (in.has("ftz") && !(from.is_float() && from.bits == 32) && !(to.is_float() && to.bits == 32))
    refuse_invalid(in.line, ".ftz applies to .f32 only");
  auto& b = f.builder;
  Value* a = f.read(in.operands[1], from, true);
  // The flush has to precede the rounding: 1e-40 to an integer with .rpi gives 1, but 0 once .ftz
  // has flushed it.
  if (from.is_float() && from.bits == 32 && in.has("ftz")) a = flush_subnormal(f, a);
  Value* r = nullptr;
  if (!to.is_float() && !from.is_float()) {
    if (float_mode || integer_mode) refuse_invalid(in.line, "integer conversions take no rounding modifier");
    r = integer_to_integer(f, in, a, to, from);
  } else if (to.is_float() && !from.is_float()) {
    if (!float_mode) refuse_invalid(in.line, "conversion to a float needs .rn, .rz, .rm or .rp");
    // Nearest is the default rounding of LLVM's plain conversion; the other modes need the
    // constrained form. The integer 16777217 lies between two f32 values: .rn gives 16777216 and
    // .rp 16777218.
    if (*float_mode == Rounding::nearest) {
      r = from.is_signed() ? b.CreateSIToFP(a, f.ir_type(to)) : b.CreateUIToFP(a, f.ir_type(to));
    } else {
      r = with_rounding(f, *float_mode,
                        from.is_signed() ? llvm::Intrinsic::experimental_constrained_sitofp
                                         : llvm::Intrinsic::experimental_constrained_uitofp,
                        {a}, f.ir_type(to));
    }
  } else if (!to.is_float() && from.is_float()) {
    if (!integer_mode) refuse_invalid(in.line, "conversion to an integer needs .rni, .rzi, .rmi or .rpi");
    // Out of range saturates and NaN gives 0, with or without .sat.
    Value* integral = round_to_integral(f, a, *integer_mode);
    // The intrinsic truncates, so the written mode has to be applied before it: 2.5 with .rpi is 3
    // by now and stays 3, where truncation alone would give 2. To .u8, 300.7 with .rni becomes 301
    // and then 255.
    r = b.CreateIntrinsic(to.is_signed() ? llvm::Intrinsic::fptosi_sat : llvm::Intrinsic::fptoui_sat,
                          {f.ir_type(to), a->getType()}, {integral});
  } else if (to.bits == from.bits) {
    if (float_mode) refuse_invalid(in.line, "a float to the same float takes .rni, .rzi, .rmi, .rpi or none");
    // Without a modifier the value goes on unchanged to the result steps below.
    r = integer_mode ? round_to_integral(f, a, *integer_mode) : a;
  } else if (to.bits > from.bits) {
    if (float_mode || integer_mode) refuse_invalid(in.line, "widening a float takes no rounding modifier");
    // Every f32 value is exact in f64, so there is nothing to round.
    r = b.CreateFPExt(a, f.ir_type(to));
  } else {
    if (!float_mode) refuse_invalid(in.line, "narrowing a float needs .rn, .rz, .rm or .rp");
    // With f16 refused above, this is f64 to f32.
    r = *float_mode == Rounding::nearest
            ? b.CreateFPTrunc(a, f.ir_type(to))
            : with_rounding(f, *float_mode, llvm::Intrinsic::experimental_constrained_fptrunc, {a}, f.ir_type(to));
  }
  if (to.is_float()) {
    // Works on the rounded result, so an f64 such as 1e-40, which is normal in f64 but subnormal
    // in f32, is flushed here although the input flush did not apply to it.
    if (to.bits == 32 && in.has("ftz")) r = flush_subnormal(f, r);
    if (in.has("sat")) r = saturate(f, r);
    if (to.bits == 32) r = canonical_nan(f, r);
  }
  f.write(in.operands[0], r, to, true);
}

}  // namespace

void add_convert_lowerers(LowererTable& table) { table["cvt"] = convert; }

}  // namespace ptx
