// Integer arithmetic, logic, shifts and bit-field instructions. Everything
// wraps modulo 2^n (no nsw/nuw); shift counts at or past the width act as
// the width; division by zero gives all ones and the remainder the dividend.
#include <llvm/IR/Intrinsics.h>

#include "lowering.hpp"

namespace ptx {
namespace {

using llvm::Value;
// Used for values that stay 32 bits wide whatever the instruction's own type: shift counts,
// bit-field positions and lengths, the prmt selector, and the results of popc, clz and bfind.
constexpr PtxType u32{PtxType::Kind::unsigned_int, 32};

// Accepts .b types along with .u and .s: shl passes here and then insists on .b, while mul, div
// and min add their own test against .b. Callers go on without testing a result, so they depend on
// refuse_invalid not returning.
void require_integer(const Instruction& in, PtxType t) {
  if (!t.is_integer()) refuse_invalid(in.line, quoted(in.opcode) + " needs an integer type");
}

// The constant gets exactly the width asked for, because LLVM requires both operands of an
// arithmetic or compare instruction to have the same type.
Value* int_const(FunctionLowering& f, uint32_t bits, uint64_t v) {
  return llvm::ConstantInt::get(llvm::Type::getIntNTy(f.context(), bits), v);
}

// Common frame for instructions of the form d, a, b. The operand count is checked before any
// indexing, and both sources are read before d is written, so d may name the same register as a or
// b. op must return a value of type t.
void binary(FunctionLowering& f, const Instruction& in, PtxType t, auto&& op) {
  expect_operands(in, 3);
  Value* a = f.read(in.operands[1], t);
  Value* b = f.read(in.operands[2], t);
  f.write(in.operands[0], op(a, b), t);
}

void add_sub(FunctionLowering& f, const Instruction& in, bool subtract) {
  PtxType t = sole_type(in);
  require_integer(in, t);
  allow_only(in, {"sat"});
  // With .sat tied to .s32 here, the lambda below can pick the signed intrinsics without testing
  // the type again. 0x7FFFFFFF + 1 then stays 0x7FFFFFFF, while the plain add wraps to 0x80000000.
  if (in.has("sat") && !(t.is_signed() && t.bits == 32)) refuse_invalid(in.line, ".sat needs .s32");
  auto& b = f.builder;
  binary(f, in, t, [&](Value* x, Value* y) -> Value* {
    if (in.has("sat"))
      return b.CreateBinaryIntrinsic(subtract ? llvm::Intrinsic::ssub_sat : llvm::Intrinsic::sadd_sat, x, y);
    return subtract ? b.CreateSub(x, y) : b.CreateAdd(x, y);
  });
}

// The high half of the double-width product.
Value* mul_high(FunctionLowering& f, Value* a, Value* b, PtxType t) {
  auto& B = f.builder;
  auto* wide = llvm::Type::getIntNTy(f.context(), t.bits * 2);
  // The extension decides the upper half: for 32 bits, 0xFFFFFFFF * 2 has the high word 1 as
  // unsigned, but 0xFFFFFFFF as signed, where the product is -2.
  Value* x = t.is_signed() ? B.CreateSExt(a, wide) : B.CreateZExt(a, wide);
  Value* y = t.is_signed() ? B.CreateSExt(b, wide) : B.CreateZExt(b, wide);
  // A logical shift serves both signs, because the truncation drops the bits that an arithmetic
  // shift would have filled differently.
  return B.CreateTrunc(B.CreateLShr(B.CreateMul(x, y), t.bits), a->getType());
}

PtxType wide_type(PtxType t) { return PtxType{t.kind, t.bits * 2}; }

// mul and mad: .lo, .hi, .wide; mad adds c (2n bits for .wide).
void multiply(FunctionLowering& f, const Instruction& in, bool add) {
  PtxType t = sole_type(in);
  require_integer(in, t);
  if (t.kind == PtxType::Kind::bits) refuse_invalid(in.line, quoted(in.opcode) + " needs .u or .s types");
  allow_only(in, {"lo", "hi", "wide", "sat"});
  // Each has() counts as 0 or 1, so the sum rejects a missing mode as well as a pair such as
  // .lo.hi.
  int modes = in.has("lo") + in.has("hi") + in.has("wide");
  if (modes != 1) refuse_invalid(in.line, quoted(in.opcode) + " needs one of .lo, .hi, .wide");
  if (in.has("sat") && !(add && in.has("hi") && t.is_signed() && t.bits == 32))
    refuse_invalid(in.line, ".sat exists only as mad.hi.sat.s32");
  if (in.has("wide") && t.bits == 64) refuse_invalid(in.line, ".wide needs a 16- or 32-bit type");
  expect_operands(in, add ? 4 : 3);
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);
  Value* b = f.read(in.operands[2], t);
  // For .wide, c and d are twice as wide as a and b: with .u16 the factors are read as 16 bits,
  // the addend and the result as .u32.
  PtxType result_type = in.has("wide") ? wide_type(t) : t;
  Value* r;
  if (in.has("lo")) {
    r = B.CreateMul(a, b);
  } else if (in.has("hi")) {
    r = mul_high(f, a, b, t);
  } else {
    // Both factors are extended before the multiplication so that the full product fits: 0xFFFF *
    // 0xFFFF in .u16 gives 0xFFFE0001, not the wrapped 0x0001.
    auto* wide = f.ir_type(result_type);
    r = B.CreateMul(t.is_signed() ? B.CreateSExt(a, wide) : B.CreateZExt(a, wide),
                    t.is_signed() ? B.CreateSExt(b, wide) : B.CreateZExt(b, wide));
  }
  if (add) {
    Value* c = f.read(in.operands[3], result_type);
    // Only this addition can saturate, since the high half of a 32-bit product always fits. With r
    // = 0x10 and c = 0x7FFFFFF8, .sat gives 0x7FFFFFFF.
    r = in.has("sat") ? B.CreateBinaryIntrinsic(llvm::Intrinsic::sadd_sat, r, c) : B.CreateAdd(r, c);
  }
  f.write(in.operands[0], r, result_type);
}

// mul24/mad24: the product of the low 24 bits; .lo bits 31..0, .hi 47..16.
void multiply24(FunctionLowering& f, const Instruction& in, bool add) {
  PtxType t = sole_type(in);
  if (t.bits != 32 || t.kind == PtxType::Kind::bits) refuse_invalid(in.line, quoted(in.opcode) + " needs .u32 or .s32");
  allow_only(in, {"lo", "hi"});
  // The two are equal when both or neither are present, so one test demands exactly one of them.
  if (in.has("lo") == in.has("hi")) refuse_invalid(in.line, quoted(in.opcode) + " needs .lo or .hi");
  expect_operands(in, add ? 4 : 3);
  auto& B = f.builder;
  auto extend24 = [&](Value* v) -> Value* {
    // Shifting up by 8 and back discards the top byte and, for .s32, fills it with bit 23:
    // 0x00800000 becomes 0xFF800000 as signed and stays as it is when unsigned.
    Value* low = B.CreateShl(v, 8);
    low = t.is_signed() ? B.CreateAShr(low, 8) : B.CreateLShr(low, 8);
    return t.is_signed() ? B.CreateSExt(low, B.getInt64Ty()) : B.CreateZExt(low, B.getInt64Ty());
  };
  Value* p = B.CreateMul(extend24(f.read(in.operands[1], t)), extend24(f.read(in.operands[2], t)));
  // The product needs up to 48 bits, hence the 64-bit multiplication. 0x10000 * 0x10000 is 2^32,
  // so .hi gives 0x10000 and .lo gives 0.
  Value* r = B.CreateTrunc(in.has("hi") ? B.CreateLShr(p, 16) : p, B.getInt32Ty());
  if (add) r = B.CreateAdd(r, f.read(in.operands[3], t));
  f.write(in.operands[0], r, t);
}

// Emits no branches. The divisor is replaced wherever the division would be undefined in LLVM, and
// selects then put in the defined result. The replacement has to come first, because a select
// after the division cannot undo a trap.
void divide(FunctionLowering& f, const Instruction& in, bool remainder) {
  PtxType t = sole_type(in);
  require_integer(in, t);
  if (t.kind == PtxType::Kind::bits) refuse_invalid(in.line, quoted(in.opcode) + " needs .u or .s types");
  allow_only(in, {});
  auto& B = f.builder;
  binary(f, in, t, [&](Value* a, Value* b) -> Value* {
    uint32_t n = t.bits;
    Value* zero = int_const(f, n, 0);
    Value* by_zero = B.CreateICmpEQ(b, zero);
    Value* overflow = B.getFalse();
    if (t.is_signed()) {
      // INT_MIN / -1 traps on x86: quotient INT_MIN, remainder 0.
      overflow = B.CreateAnd(B.CreateICmpEQ(a, int_const(f, n, uint64_t{1} << (n - 1))),
                             B.CreateICmpEQ(b, int_const(f, n, ~uint64_t{0})));
    }
    // A divisor of 1 is valid for every dividend. With a = 7 and b = 0 the division yields 7, and
    // the final select turns that into all ones for div; for rem it returns a, which is 7.
    Value* safe_b = B.CreateSelect(B.CreateOr(by_zero, overflow), int_const(f, n, 1), b);
    Value* r;
    if (remainder) {
      r = t.is_signed() ? B.CreateSRem(a, safe_b) : B.CreateURem(a, safe_b);
      // by_zero and overflow cannot both hold, as b is 0 in one and -1 in the other, so the two
      // selects do not compete.
      r = B.CreateSelect(overflow, zero, r);
      return B.CreateSelect(by_zero, a, r);
    }
    r = t.is_signed() ? B.CreateSDiv(a, safe_b) : B.CreateUDiv(a, safe_b);  // overflow: a / 1 = INT_MIN
    return B.CreateSelect(by_zero, int_const(f, n, ~uint64_t{0}), r);
  });
}

void abs_neg(FunctionLowering& f, const Instruction& in, bool negate) {
  PtxType t = sole_type(in);
  if (!t.is_signed()) refuse_invalid(in.line, quoted(in.opcode) + " needs a signed type");
  allow_only(in, {});
  expect_operands(in, 2);
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);
  // The false flag keeps abs of the minimum value defined: 0x80000000 in .s32 comes back
  // unchanged, just as negation wraps to the same pattern.
  Value* r = negate ? B.CreateNeg(a) : B.CreateBinaryIntrinsic(llvm::Intrinsic::abs, a, B.getFalse());
  f.write(in.operands[0], r, t);
}

void min_max(FunctionLowering& f, const Instruction& in, bool max) {
  PtxType t = sole_type(in);
  require_integer(in, t);
  // The order depends on the sign: 0xFFFFFFFF is the largest .u32 but -1 as .s32, so a .b type
  // gives no basis for choosing the intrinsic.
  if (t.kind == PtxType::Kind::bits) refuse_invalid(in.line, quoted(in.opcode) + " needs .u or .s types");
  allow_only(in, {});
  llvm::Intrinsic::ID id = t.is_signed() ? (max ? llvm::Intrinsic::smax : llvm::Intrinsic::smin)
                                         : (max ? llvm::Intrinsic::umax : llvm::Intrinsic::umin);
  binary(f, in, t, [&](Value* a, Value* b) { return f.builder.CreateBinaryIntrinsic(id, a, b); });
}

void sad(FunctionLowering& f, const Instruction& in) {
  PtxType t = sole_type(in);
  require_integer(in, t);
  allow_only(in, {});
  expect_operands(in, 4);
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);
  Value* b = f.read(in.operands[2], t);
  Value* c = f.read(in.operands[3], t);
  // The comparison picks which difference is the distance. With .s32, a = -3, b = 4 and c = 10,
  // less is true, diff is 4 - (-3) = 7 and d becomes 17.
  Value* less = t.is_signed() ? B.CreateICmpSLT(a, b) : B.CreateICmpULT(a, b);
  Value* diff = B.CreateSelect(less, B.CreateSub(b, a), B.CreateSub(a, b));
  f.write(in.operands[0], B.CreateAdd(c, diff), t);
}

void logic(FunctionLowering& f, const Instruction& in, llvm::Instruction::BinaryOps op) {
  PtxType t = sole_type(in);
  if (t.kind != PtxType::Kind::bits && !t.is_pred())
    refuse_invalid(in.line, quoted(in.opcode) + " needs a .b or .pred type");
  allow_only(in, {});
  binary(f, in, t, [&](Value* a, Value* b) { return f.builder.CreateBinOp(op, a, b); });
}

void logic_not(FunctionLowering& f, const Instruction& in, bool cnot) {
  PtxType t = sole_type(in);
  if (t.kind != PtxType::Kind::bits && !(t.is_pred() && !cnot))
    refuse_invalid(in.line, quoted(in.opcode) + " needs a .b type");
  allow_only(in, {});
  expect_operands(in, 2);
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);
  // cnot tests the whole value: 0 gives 1, and any other value, such as 6, gives 0. The i1
  // comparison is widened because d is written at the width of t.
  Value* r = cnot ? B.CreateZExt(B.CreateICmpEQ(a, int_const(f, t.bits, 0)), a->getType()) : B.CreateNot(a);
  f.write(in.operands[0], r, t);
}

// The shift amount is an unsigned 32-bit operand whatever the width.
void shift(FunctionLowering& f, const Instruction& in, bool left) {
  PtxType t = sole_type(in);
  require_integer(in, t);
  if (left && t.kind != PtxType::Kind::bits) refuse_invalid(in.line, "shl needs a .b type");
  allow_only(in, {});
  expect_operands(in, 3);
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);
  Value* amount = f.read(in.operands[2], u32);
  uint32_t n = t.bits;
  auto* type = a->getType();
  Value* r;
  // Shifting a signed value right by n or more leaves only copies of the sign, the same as a shift
  // by n - 1, so clamping the count is enough: -8 in .s32 shifted by 40 gives -1.
  if (!left && t.is_signed()) {
    Value* clamped = B.CreateBinaryIntrinsic(llvm::Intrinsic::umin, amount, B.getInt32(n - 1));
    r = B.CreateAShr(a, B.CreateZExtOrTrunc(clamped, type));
  } else {
    // The limit is tested on the full 32-bit count, before it is converted to a's type. For a
    // 16-bit type, a count of 65536 would otherwise truncate to 0 and leave a unchanged instead of
    // giving 0.
    Value* past = B.CreateICmpUGE(amount, B.getInt32(n));
    // An LLVM shift by the width or more yields poison, so the count is held to n - 1 even where
    // the select discards the shifted value.
    Value* in_range = B.CreateBinaryIntrinsic(llvm::Intrinsic::umin, amount, B.getInt32(n - 1));
    Value* s = B.CreateZExtOrTrunc(in_range, type);
    r = B.CreateSelect(past, int_const(f, n, 0), left ? B.CreateShl(a, s) : B.CreateLShr(a, s));
  }
  f.write(in.operands[0], r, t);
}

void shf(FunctionLowering& f, const Instruction& in) {
  allow_only(in, {"l", "r", "wrap", "clamp"});
  PtxType t = sole_type(in);
  if (t.kind != PtxType::Kind::bits || t.bits != 32) refuse_invalid(in.line, "shf needs .b32");
  if (in.has("l") == in.has("r") || in.has("wrap") == in.has("clamp"))
    refuse_invalid(in.line, "shf needs .l or .r and .wrap or .clamp");
  expect_operands(in, 4);
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);  // lower word
  Value* b = f.read(in.operands[2], t);  // upper word
  Value* c = f.read(in.operands[3], u32);
  bool l = in.has("l");
  // Both intrinsics treat {b:a} as 64 bits and take the count modulo 32, which is .wrap as it
  // stands. With a = 0x80000000, b = 1 and c = 4, .l gives 0x18 and .r gives 0x18000000.
  Value* r = B.CreateIntrinsic(l ? llvm::Intrinsic::fshl : llvm::Intrinsic::fshr, {B.getInt32Ty()}, {b, a, c});
  // A count clamped to 32 moves a whole word across. The intrinsic alone would take 32 as 0 and
  // return the other word.
  if (in.has("clamp")) r = B.CreateSelect(B.CreateICmpUGE(c, B.getInt32(32)), l ? a : b, r);
  f.write(in.operands[0], r, t);
}

void count_bits(FunctionLowering& f, const Instruction& in, llvm::Intrinsic::ID id) {
  PtxType t = sole_type(in);
  if (t.kind != PtxType::Kind::bits || t.bits < 32) refuse_invalid(in.line, quoted(in.opcode) + " needs .b32 or .b64");
  allow_only(in, {});
  expect_operands(in, 2);
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);
  // ctlz takes an extra flag; false keeps a zero input defined, so clz of 0 gives the full width,
  // 32 or 64.
  Value* r = id == llvm::Intrinsic::ctpop ? B.CreateUnaryIntrinsic(id, a)
                                          : B.CreateBinaryIntrinsic(id, a, B.getFalse());
  f.write(in.operands[0], B.CreateZExtOrTrunc(r, B.getInt32Ty()), u32);
}

void brev(FunctionLowering& f, const Instruction& in) {
  PtxType t = sole_type(in);
  if (t.kind != PtxType::Kind::bits || t.bits < 32) refuse_invalid(in.line, "brev needs .b32 or .b64");
  allow_only(in, {});
  expect_operands(in, 2);
  f.write(in.operands[0], f.builder.CreateUnaryIntrinsic(llvm::Intrinsic::bitreverse, f.read(in.operands[1], t)), t);
}

void bfind(FunctionLowering& f, const Instruction& in) {
  PtxType t = sole_type(in);
  if (t.kind == PtxType::Kind::bits || !t.is_integer() || t.bits < 32) refuse_invalid(in.line, "bfind needs .u32/.s32/.u64/.s64");
  allow_only(in, {"shiftamt"});
  expect_operands(in, 2);
  auto& B = f.builder;
  uint32_t n = t.bits;
  Value* a = f.read(in.operands[1], t);
  Value* x = a;
  // For a negative value the search is for the highest bit that differs from the sign. Inverting
  // turns that into the highest set bit: -5 becomes 4, and the answer is 2.
  if (t.is_signed()) x = B.CreateSelect(B.CreateICmpSLT(a, int_const(f, n, 0)), B.CreateNot(a), a);
  Value* lz = B.CreateZExtOrTrunc(B.CreateBinaryIntrinsic(llvm::Intrinsic::ctlz, x, B.getFalse()), B.getInt32Ty());
  // .shiftamt gives the left shift that brings the found bit to the top: 29 for x = 4 in 32 bits,
  // where the position is 2.
  Value* r = in.has("shiftamt") ? lz : B.CreateSub(B.getInt32(n - 1), lz);
  // x is 0 for an input of 0 and, in signed types, for -1. There is no bit to report then, and
  // without this select .shiftamt would return n.
  r = B.CreateSelect(B.CreateICmpEQ(x, int_const(f, n, 0)), B.getInt32(0xFFFFFFFF), r);
  f.write(in.operands[0], r, u32);
}

void bfe(FunctionLowering& f, const Instruction& in) {
  PtxType t = sole_type(in);
  if (t.kind == PtxType::Kind::bits || !t.is_integer() || t.bits < 32) refuse_invalid(in.line, "bfe needs .u32/.s32/.u64/.s64");
  allow_only(in, {});
  expect_operands(in, 4);
  auto& B = f.builder;
  uint32_t n = t.bits;
  auto* type = f.ir_type(t);
  Value* a = f.read(in.operands[1], t);
  // Only the low byte of pos and of len counts, so 0x104 means 4.
  Value* pos = B.CreateZExtOrTrunc(B.CreateAnd(f.read(in.operands[2], u32), B.getInt32(255)), type);
  Value* len = B.CreateZExtOrTrunc(B.CreateAnd(f.read(in.operands[3], u32), B.getInt32(255)), type);
  Value* width = int_const(f, n, n);
  Value* pos_past = B.CreateICmpUGE(pos, width);
  Value* safe_pos = B.CreateSelect(pos_past, int_const(f, n, 0), pos);
  Value* r;
  if (t.is_signed()) {
    // The field is cut off at the top of the value: in 32 bits, pos = 28 and len = 8 give w = 4.
    Value* w = B.CreateBinaryIntrinsic(llvm::Intrinsic::umin, len, B.CreateSub(width, safe_pos));
    // w is 0 only when len is 0, since safe_pos is below the width. Using 1 there keeps the right
    // shift by width - safe_w below the width.
    Value* safe_w = B.CreateSelect(B.CreateICmpEQ(w, int_const(f, n, 0)), int_const(f, n, 1), w);
    // Moves the field to the top, then back down with its sign. For .s32 with a = 0xF0, pos = 4
    // and len = 4, the left shift by 24 gives 0xF0000000 and the right shift by 28 gives -1.
    Value* v = B.CreateAShr(B.CreateShl(a, B.CreateSub(B.CreateSub(width, safe_pos), safe_w)), B.CreateSub(width, safe_w));
    r = B.CreateSelect(pos_past, B.CreateAShr(a, n - 1), v);
    // An empty field yields 0 even when pos is past the top, so this select has to follow the one
    // that fills with the sign.
    r = B.CreateSelect(B.CreateICmpEQ(len, int_const(f, n, 0)), int_const(f, n, 0), r);
  } else {
    Value* shifted = B.CreateLShr(a, safe_pos);
    Value* len_past = B.CreateICmpUGE(len, width);
    Value* safe_len = B.CreateSelect(len_past, int_const(f, n, 0), len);
    // len = 5 gives (1 << 5) - 1 = 0x1F. A len at or past the width would need a shift by n, so it
    // takes all ones directly.
    Value* mask = B.CreateSelect(len_past, int_const(f, n, ~uint64_t{0}),
                                 B.CreateSub(B.CreateShl(int_const(f, n, 1), safe_len), int_const(f, n, 1)));
    r = B.CreateSelect(pos_past, int_const(f, n, 0), B.CreateAnd(shifted, mask));
  }
  f.write(in.operands[0], r, t);
}

void bfi(FunctionLowering& f, const Instruction& in) {
  PtxType t = sole_type(in);
  if (t.kind != PtxType::Kind::bits || t.bits < 32) refuse_invalid(in.line, "bfi needs .b32 or .b64");
  allow_only(in, {});
  expect_operands(in, 5);
  auto& B = f.builder;
  uint32_t n = t.bits;
  auto* type = f.ir_type(t);
  Value* a = f.read(in.operands[1], t);
  Value* b = f.read(in.operands[2], t);
  Value* pos = B.CreateZExtOrTrunc(B.CreateAnd(f.read(in.operands[3], u32), B.getInt32(255)), type);
  Value* len = B.CreateZExtOrTrunc(B.CreateAnd(f.read(in.operands[4], u32), B.getInt32(255)), type);
  Value* width = int_const(f, n, n);
  // Both cases return b through the last select; until then safe_pos keeps the shifts in range.
  Value* no_op = B.CreateOr(B.CreateICmpEQ(len, int_const(f, n, 0)), B.CreateICmpUGE(pos, width));
  Value* safe_pos = B.CreateSelect(no_op, int_const(f, n, 0), pos);
  Value* w = B.CreateBinaryIntrinsic(llvm::Intrinsic::umin, len, B.CreateSub(width, safe_pos));
  Value* w_full = B.CreateICmpUGE(w, width);
  Value* mask = B.CreateSelect(w_full, int_const(f, n, ~uint64_t{0}),
                               B.CreateSub(B.CreateShl(int_const(f, n, 1), B.CreateSelect(w_full, int_const(f, n, 0), w)),
                                           int_const(f, n, 1)));
  // Clears the field in b and puts the low w bits of a there. With a = 0xAB, b = 0xFFFFFFFF, pos =
  // 8 and len = 4, the mask is 0xF and the result 0xFFFFFBFF.
  Value* r = B.CreateOr(B.CreateAnd(b, B.CreateNot(B.CreateShl(mask, safe_pos))),
                        B.CreateShl(B.CreateAnd(a, mask), safe_pos));
  f.write(in.operands[0], B.CreateSelect(no_op, b, r), t);
}

// prmt: the bytes of {b:a} picked by the selector c, or by a mode.
void prmt(FunctionLowering& f, const Instruction& in) {
  allow_only(in, {"f4e", "b4e", "rc8", "ecl", "ecr", "rc16"});
  PtxType t = sole_type(in);
  if (t.kind != PtxType::Kind::bits || t.bits != 32) refuse_invalid(in.line, "prmt needs .b32");
  expect_operands(in, 4);
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);
  Value* b = f.read(in.operands[2], t);
  Value* c = f.read(in.operands[3], u32);
  // a fills bytes 0 to 3 and b bytes 4 to 7, so a single index reaches both words.
  Value* both = B.CreateOr(B.CreateZExt(a, B.getInt64Ty()), B.CreateShl(B.CreateZExt(b, B.getInt64Ty()), 32));
  auto byte_at = [&](Value* index) {  // index: i64 0..7
    return B.CreateTrunc(B.CreateLShr(both, B.CreateMul(index, B.getInt64(8))), B.getInt8Ty());
  };
  auto assemble = [&](auto&& byte_i) {
    Value* r = B.getInt32(0);
    for (uint32_t i = 0; i < 4; ++i) r = B.CreateOr(r, B.CreateShl(B.CreateZExt(byte_i(i), B.getInt32Ty()), 8 * i));
    return r;
  };
  static const std::pair<std::string_view, std::array<uint32_t, 4>> modes[] = {
      // Per c & 3, the source byte of d.b3 d.b2 d.b1 d.b0 as hex nibbles.
      {"f4e", {0x3210, 0x4321, 0x5432, 0x6543}}, {"b4e", {0x5670, 0x6701, 0x7012, 0x0123}},
      {"rc8", {0x0000, 0x1111, 0x2222, 0x3333}}, {"ecl", {0x3210, 0x3211, 0x3222, 0x3333}},
      {"ecr", {0x0000, 0x1110, 0x2210, 0x3210}}, {"rc16", {0x1010, 0x3232, 0x1010, 0x3232}}};
  Value* r = nullptr;
  for (const auto& [mode, selectors] : modes) {
    if (!in.has(mode)) continue;
    Value* low = B.CreateAnd(c, B.getInt32(3));
    r = B.getInt32(0);
    // c may be known only at run time, so all four candidates are built and a chain of selects
    // picks one. k = 3 comes first and needs no comparison, because low is never above 3. In .f4e,
    // low = 1 uses 0x4321, so d's lowest byte is source byte 1.
    for (uint32_t k = 4; k-- > 0;) {
      uint32_t sel = selectors[k];
      Value* candidate = assemble([&](uint32_t i) { return byte_at(B.getInt64((sel >> (4 * i)) & 7)); });
      r = k == 3 ? candidate : B.CreateSelect(B.CreateICmpEQ(low, B.getInt32(k)), candidate, r);
    }
  }
  if (!r) {
    r = assemble([&](uint32_t i) -> Value* {
      // Three bits of the nibble choose the byte, and the fourth asks for its sign instead. With c
      // = 0x3218 and a = 0x80, nibble 0 is 8, byte 0 is 0x80, and d's low byte becomes 0xFF.
      Value* nibble = B.CreateAnd(B.CreateLShr(c, 4 * i), B.getInt32(15));
      Value* byte = byte_at(B.CreateZExt(B.CreateAnd(nibble, B.getInt32(7)), B.getInt64Ty()));
      Value* sign = B.CreateAShr(byte, 7);  // 0x00 or 0xFF from the byte's bit 7
      return B.CreateSelect(B.CreateICmpNE(B.CreateAnd(nibble, B.getInt32(8)), B.getInt32(0)), sign, byte);
    });
  }
  f.write(in.operands[0], r, t);
}

void lop3(FunctionLowering& f, const Instruction& in) {
  PtxType t = sole_type(in);
  if (t.kind != PtxType::Kind::bits || t.bits != 32) refuse_invalid(in.line, "lop3 needs .b32");
  allow_only(in, {});
  expect_operands(in, 5);
  // The loop below runs while the IR is being built, so the table's value has to be known by then.
  if (in.operands[4].kind != Operand::Kind::integer) refuse_invalid(in.line, "lop3's table must be an immediate");
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);
  Value* b = f.read(in.operands[2], t);
  Value* c = f.read(in.operands[3], t);
  uint64_t table = in.operands[4].value & 0xFF;
  Value* r = B.getInt32(0);
  // Bit k of the table is the result for a = bit 2, b = bit 1 and c = bit 0 of k, and each set bit
  // adds one AND term. Table 0x80 leaves only k = 7, that is a & b & c; table 0 leaves r at 0.
  for (uint32_t k = 0; k < 8; ++k) {
    if (!((table >> k) & 1)) continue;
    Value* term = B.CreateAnd(B.CreateAnd(k & 4 ? a : B.CreateNot(a), k & 2 ? b : B.CreateNot(b)),
                              k & 1 ? c : B.CreateNot(c));
    r = B.CreateOr(r, term);
  }
  f.write(in.operands[0], r, t);
}

}  // namespace

// The lambdas bind the flag or operation that tells related opcodes apart, which gives every entry
// the same (f, in) signature. Functions that already have it are entered directly.
void add_integer_lowerers(LowererTable& table) {
  table["add"] = [](FunctionLowering& f, const Instruction& in) { add_sub(f, in, false); };
  table["sub"] = [](FunctionLowering& f, const Instruction& in) { add_sub(f, in, true); };
  table["mul"] = [](FunctionLowering& f, const Instruction& in) { multiply(f, in, false); };
  table["mad"] = [](FunctionLowering& f, const Instruction& in) { multiply(f, in, true); };
  table["mul24"] = [](FunctionLowering& f, const Instruction& in) { multiply24(f, in, false); };
  table["mad24"] = [](FunctionLowering& f, const Instruction& in) { multiply24(f, in, true); };
  table["div"] = [](FunctionLowering& f, const Instruction& in) { divide(f, in, false); };
  table["rem"] = [](FunctionLowering& f, const Instruction& in) { divide(f, in, true); };
  table["abs"] = [](FunctionLowering& f, const Instruction& in) { abs_neg(f, in, false); };
  table["neg"] = [](FunctionLowering& f, const Instruction& in) { abs_neg(f, in, true); };
  table["min"] = [](FunctionLowering& f, const Instruction& in) { min_max(f, in, false); };
  table["max"] = [](FunctionLowering& f, const Instruction& in) { min_max(f, in, true); };
  table["sad"] = sad;
  table["and"] = [](FunctionLowering& f, const Instruction& in) { logic(f, in, llvm::Instruction::And); };
  table["or"] = [](FunctionLowering& f, const Instruction& in) { logic(f, in, llvm::Instruction::Or); };
  table["xor"] = [](FunctionLowering& f, const Instruction& in) { logic(f, in, llvm::Instruction::Xor); };
  table["not"] = [](FunctionLowering& f, const Instruction& in) { logic_not(f, in, false); };
  table["cnot"] = [](FunctionLowering& f, const Instruction& in) { logic_not(f, in, true); };
  table["shl"] = [](FunctionLowering& f, const Instruction& in) { shift(f, in, true); };
  table["shr"] = [](FunctionLowering& f, const Instruction& in) { shift(f, in, false); };
  table["shf"] = shf;
  table["popc"] = [](FunctionLowering& f, const Instruction& in) { count_bits(f, in, llvm::Intrinsic::ctpop); };
  table["clz"] = [](FunctionLowering& f, const Instruction& in) { count_bits(f, in, llvm::Intrinsic::ctlz); };
  table["brev"] = brev;
  table["bfind"] = bfind;
  table["bfe"] = bfe;
  table["bfi"] = bfi;
  table["prmt"] = prmt;
  table["lop3"] = lop3;
}

}  // namespace ptx
