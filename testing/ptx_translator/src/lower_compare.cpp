// Comparisons and selection: setp (with the optional boolean combination and
// p|q pair), set, selp and slct. Float eq..ge are ordered (NaN compares
// false), equ..geu unordered; .ftz flushes f32 inputs first.
#include <llvm/IR/Constants.h>

#include "rounding.hpp"

namespace ptx {
namespace {

using llvm::CmpInst;
using llvm::Value;
// The one-bit type under which predicate operands are read and written; the third source and
// selp's selector use it too.
constexpr PtxType pred{PtxType::Kind::predicate, 1};

// One row of the table below: a comparison word and the predicate it becomes for signed integers,
// unsigned integers and floats. A column that holds an invalid predicate makes compare() refuse
// the word for that kind of type.
struct Comparison {
  std::string_view word;
  CmpInst::Predicate signed_int, unsigned_int, floating;
};

// Invalid marker for the two integer columns. The float column has its own marker,
// BAD_FCMP_PREDICATE, because LLVM keeps separate invalid values for the two families, and
// compare() tests each column against its own.
constexpr CmpInst::Predicate none = CmpInst::BAD_ICMP_PREDICATE;

// eq to ge serve integers and floats, lo to hs only unsigned integers, equ to nan only floats. For
// eq and ne the two integer columns agree, since equality does not depend on the sign.
const Comparison comparisons[] = {
    {"eq", CmpInst::ICMP_EQ, CmpInst::ICMP_EQ, CmpInst::FCMP_OEQ},
    {"ne", CmpInst::ICMP_NE, CmpInst::ICMP_NE, CmpInst::FCMP_ONE},
    {"lt", CmpInst::ICMP_SLT, CmpInst::ICMP_ULT, CmpInst::FCMP_OLT},
    {"le", CmpInst::ICMP_SLE, CmpInst::ICMP_ULE, CmpInst::FCMP_OLE},
    {"gt", CmpInst::ICMP_SGT, CmpInst::ICMP_UGT, CmpInst::FCMP_OGT},
    {"ge", CmpInst::ICMP_SGE, CmpInst::ICMP_UGE, CmpInst::FCMP_OGE},
    {"lo", none, CmpInst::ICMP_ULT, CmpInst::BAD_FCMP_PREDICATE},
    {"ls", none, CmpInst::ICMP_ULE, CmpInst::BAD_FCMP_PREDICATE},
    {"hi", none, CmpInst::ICMP_UGT, CmpInst::BAD_FCMP_PREDICATE},
    {"hs", none, CmpInst::ICMP_UGE, CmpInst::BAD_FCMP_PREDICATE},
    {"equ", none, none, CmpInst::FCMP_UEQ},
    {"neu", none, none, CmpInst::FCMP_UNE},
    {"ltu", none, none, CmpInst::FCMP_ULT},
    {"leu", none, none, CmpInst::FCMP_ULE},
    {"gtu", none, none, CmpInst::FCMP_UGT},
    {"geu", none, none, CmpInst::FCMP_UGE},
    {"num", none, none, CmpInst::FCMP_ORD},
    {"nan", none, none, CmpInst::FCMP_UNO},
};

// The comparison of a setp/set on `t`, after .ftz.
Value* compare(FunctionLowering& f, const Instruction& in, PtxType t, const Operand& x, const Operand& y) {
  const Comparison* c = nullptr;
  for (const auto& candidate : comparisons)
    if (in.has(candidate.word)) c = &candidate;
  // `c` is dereferenced further down, so this relies on refuse_invalid not returning.
  if (!c) refuse_invalid(in.line, quoted(in.opcode) + " needs a comparison");
  auto& b = f.builder;
  if (t.is_pred()) refuse_invalid(in.line, quoted(in.opcode) + " does not compare predicates");
  Value* a = f.read(x, t);
  Value* v = f.read(y, t);
  if (t.is_float()) {
    if (t.bits == 16) refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' on .f16");
    if (c->floating == CmpInst::BAD_FCMP_PREDICATE) refuse_invalid(in.line, "this comparison is for integers");
    // Both inputs are flushed before the comparison, so two different subnormals such as 1e-40 and
    // 2e-40 compare equal under .ftz.
    if (in.has("ftz")) {
      if (t.bits != 32) refuse_invalid(in.line, ".ftz applies to .f32 only");
      a = flush_subnormal(f, a);
      v = flush_subnormal(f, v);
    }
    return b.CreateFCmp(c->floating, a, v);
  }
  if (in.has("ftz")) refuse_invalid(in.line, ".ftz applies to .f32 only");
  // The sign of the type decides the order: 0xFFFFFFFF lt 1 holds for .s32, where it is -1, and
  // fails for .u32.
  CmpInst::Predicate p = t.is_signed() ? c->signed_int : c->unsigned_int;
  // An untyped bit pattern has no order, only equality, so it does not matter which integer column
  // was picked above.
  if (t.kind == PtxType::Kind::bits && c->word != "eq" && c->word != "ne")
    refuse_invalid(in.line, ".b types compare with eq and ne only");
  // Reached by lo, ls, hi and hs on a signed type, and by the words meant for floats, such as equ
  // or num, on integers.
  if (p == none) refuse_invalid(in.line, "this comparison does not apply to the type");
  return b.CreateICmp(p, a, v);
}

// The optional .and/.or/.xor with a third predicate operand.
Value* combine(FunctionLowering& f, const Instruction& in, Value* t, const Operand* c) {
  // Counts the operations written, so that zero, one and several can be told apart. An operation
  // without a third source and a third source without an operation are both refused below.
  int ops = in.has("and") + in.has("or") + in.has("xor");
  if (ops > 1) refuse_invalid(in.line, "two boolean operations");
  if (ops == 0) {
    if (c) refuse_invalid(in.line, "a third source needs .and, .or or .xor");
    return t;
  }
  if (!c) refuse_invalid(in.line, "a boolean operation needs a predicate source");
  Value* p = f.read(*c, pred);
  auto& b = f.builder;
  if (in.has("and")) return b.CreateAnd(t, p);
  if (in.has("or")) return b.CreateOr(t, p);
  return b.CreateXor(t, p);
}

void setp(FunctionLowering& f, const Instruction& in) {
  PtxType t = sole_type(in);
  // Three or four operands are valid; for another count, expect_operands is called only to report
  // the mismatch.
  if (in.operands.size() != 3 && in.operands.size() != 4) expect_operands(in, 3);
  const Operand* c = in.operands.size() == 4 ? &in.operands[3] : nullptr;
  // Kept uncombined because the second destination starts from the inverse of the comparison, not
  // from the inverse of the first result. A true comparison with .and and a false third source
  // gives false in both destinations.
  Value* raw = compare(f, in, t, in.operands[1], in.operands[2]);
  const Operand& d = in.operands[0];
  f.write(d, combine(f, in, raw, c), pred);
  // A second name of `_` discards that result, so nothing is emitted for it.
  if (!d.second.empty() && d.second != "_") {
    // The pair's second name is moved into a copy of the operand, so that the write treats it as a
    // plain single destination.
    Operand q = d;
    q.name = d.second;
    q.second.clear();
    f.write(q, combine(f, in, f.builder.CreateNot(raw), c), pred);
  }
}

// set.Cmp.dtype.stype: all ones (integers) or 1.0 (f32) when true.
void set(FunctionLowering& f, const Instruction& in) {
  auto types = instruction_types(in);
  if (types.size() != 2) refuse_invalid(in.line, "set needs a destination and a source type");
  PtxType to = types[0], from = types[1];
  if (in.operands.size() != 3 && in.operands.size() != 4) expect_operands(in, 3);
  const Operand* c = in.operands.size() == 4 ? &in.operands[3] : nullptr;
  // The comparison works on the source type; the destination type matters only afterwards, when
  // the one-bit result is turned into a value.
  Value* r = combine(f, in, compare(f, in, from, in.operands[1], in.operands[2]), c);
  auto& b = f.builder;
  Value* v;
  if (to.is_float()) {
    if (to.bits != 32) refuse_invalid(in.line, "set writes .f32 or 32-bit integers");
    v = b.CreateSelect(r, llvm::ConstantFP::get(b.getFloatTy(), 1.0), llvm::ConstantFP::get(b.getFloatTy(), 0.0));
  } else {
    if (to.bits != 32 || to.is_pred()) refuse_invalid(in.line, "set writes .f32 or 32-bit integers");
    // Sign extension copies the single bit into every position: true becomes 0xFFFFFFFF and false
    // 0, for signed and unsigned destinations alike.
    v = b.CreateSExt(r, b.getInt32Ty());
  }
  f.write(in.operands[0], v, to);
}

void selp(FunctionLowering& f, const Instruction& in) {
  PtxType t = sole_type(in);
  if (t.is_pred()) refuse_invalid(in.line, "selp does not take .pred");
  expect_operands(in, 4);
  Value* a = f.read(in.operands[1], t);
  Value* b = f.read(in.operands[2], t);
  Value* c = f.read(in.operands[3], pred);
  f.write(in.operands[0], f.builder.CreateSelect(c, a, b), t);
}

// slct.dtype.ctype d, a, b, c: a when c >= 0 (-0 included), else b.
void slct(FunctionLowering& f, const Instruction& in) {
  auto types = instruction_types(in);
  if (types.size() != 2) refuse_invalid(in.line, "slct needs a destination and a selector type");
  PtxType t = types[0], ct = types[1];
  expect_operands(in, 4);
  auto& B = f.builder;
  Value* a = f.read(in.operands[1], t);
  Value* b = f.read(in.operands[2], t);
  Value* c = f.read(in.operands[3], ct);
  Value* choose_a;
  if (ct.is_float() && ct.bits == 32) {
    if (in.has("ftz")) c = flush_subnormal(f, c);
    // The ordered comparison is false for a NaN selector, which therefore picks b. With .ftz a
    // selector of -1e-40 is flushed to zero first and picks a, where without it b is picked.
    choose_a = B.CreateFCmpOGE(c, llvm::ConstantFP::get(B.getFloatTy(), 0.0));
  } else if (ct.is_signed() && ct.bits == 32) {
    choose_a = B.CreateICmpSGE(c, B.getInt32(0));
  } else {
    // `choose_a` has no value on this path, so this too relies on the refusal not returning.
    refuse_invalid(in.line, "slct's selector is .s32 or .f32");
  }
  f.write(in.operands[0], B.CreateSelect(choose_a, a, b), t);
}

}  // namespace

void add_compare_lowerers(LowererTable& table) {
  table["setp"] = setp;
  table["set"] = set;
  table["selp"] = selp;
  table["slct"] = slct;
}

}  // namespace ptx
