// Data movement: mov (also packing and unpacking vectors), ld/ldu/st of every
// state space and vector width, atom/red on global and shared memory (real
// atomics), cvta/isspacep between generic and space addresses, prefetch.
// Every access is checked for alignment, .shared/.local ones for the window.
#include <llvm/IR/Constants.h>

#include "rounding.hpp"
#include "thread_context.hpp"

namespace ptx {
namespace {

using llvm::Value;

// What the qualifiers of one ld, ldu or st say, gathered before any IR is emitted. The defaults
// describe a plain scalar access to a generic address. is_volatile has an effect only together
// with an ordering, since load and store apply both in the same branch.
struct MemoryForm {
  Space space = Space::generic;
  llvm::AtomicOrdering ordering = llvm::AtomicOrdering::NotAtomic;
  bool is_volatile = false;
  uint32_t vector = 1;
  PtxType type;
  bool cache_policy_operand = false;  // .L2::cache_hint adds one
};

bool is_cache_hint(std::string_view q) {
  return q == "ca" || q == "cg" || q == "cs" || q == "lu" || q == "wb" || q == "wt" || q == "nc" || q == "unified" ||
         q.starts_with("L1::") || q.starts_with("L2::");
}

// Scopes are checked for but not passed on: the ordered accesses and atomics emitted below use
// LLVM's default system scope, the widest one.
bool is_scope(std::string_view q) { return q == "cta" || q == "cluster" || q == "gpu" || q == "sys"; }

// Returns false and leaves the form alone when the word is no state space, so callers can use it
// as one test in a chain over the qualifiers.
bool set_space(MemoryForm& form, std::string_view q) {
  if (q == "global") form.space = Space::global;
  else if (q == "shared" || q == "shared::cta") form.space = Space::shared;
  else if (q == "local") form.space = Space::local;
  else if (q == "const") form.space = Space::constant;
  else if (q == "param") form.space = Space::param;
  else return false;
  return true;
}

MemoryForm memory_form(const Instruction& in, bool store) {
  MemoryForm form;
  bool scope = false, needs_scope = false;
  for (const auto& q : in.qualifiers) {
    // Type words are only skipped here; sole_type reads them after the loop.
    if (set_space(form, q) || type_from_word(q)) continue;
    if (q == "v2" || q == "v4") form.vector = static_cast<uint32_t>(q[1] - '0');
    else if (q == "v8") refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' with .v8");
    else if (q == "weak") {
    } else if (q == "volatile" || q == "cv" || q == "mmio") {
      form.is_volatile = true;
      // In LLVM, volatile alone does not make an access atomic, and a concurrent write would be a
      // data race. Monotonic ordering prevents that.
      form.ordering = llvm::AtomicOrdering::Monotonic;
    } else if (q == "relaxed") {
      form.ordering = llvm::AtomicOrdering::Monotonic;
      needs_scope = true;
    } else if (q == "acquire" && !store) {
      form.ordering = llvm::AtomicOrdering::Acquire;
      needs_scope = true;
    } else if (q == "release" && store) {
      form.ordering = llvm::AtomicOrdering::Release;
      needs_scope = true;
    } else if (is_scope(q)) {
      scope = true;
    } else if (is_cache_hint(q)) {
      if (q == "L2::cache_hint") form.cache_policy_operand = true;
    } else {
      refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' with ." + q);
    }
  }
  // The scope may stand before or after the ordering word, so the pair can be checked only once
  // all qualifiers are seen.
  if (needs_scope && !scope) refuse_invalid(in.line, ".relaxed, .acquire and .release need a scope");
  form.type = sole_type(in);
  if (form.type.is_pred()) refuse_invalid(in.line, quoted(in.opcode) + " does not take .pred");
  if (form.type.bits == 128) refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' with .b128");
  if (form.ordering != llvm::AtomicOrdering::NotAtomic && form.space == Space::local)
    refuse_invalid(in.line, "local memory has no volatile or ordered accesses");
  return form;
}

// The element values of a vector operand or the single operand.
std::vector<const Operand*> elements(const Instruction& in, const Operand& o, uint32_t vector) {
  // The pointers refer to the instruction's own operands and are valid only as long as those are.
  // Element order is kept, because element i belongs at offset i * bytes.
  std::vector<const Operand*> out;
  if (vector == 1) {
    if (o.kind == Operand::Kind::vector) refuse_invalid(in.line, "a vector operand needs .v2 or .v4");
    out.push_back(&o);
    return out;
  }
  if (o.kind != Operand::Kind::vector || o.elements.size() != vector)
    refuse_invalid(in.line, "a .v" + std::to_string(vector) + " access needs " + std::to_string(vector) + " elements");
  for (const auto& e : o.elements) out.push_back(&e);
  return out;
}

void load(FunctionLowering& f, const Instruction& in) {
  MemoryForm form = memory_form(in, false);
  if (in.opcode == "ldu" && form.space != Space::global && form.space != Space::generic)
    refuse_invalid(in.line, "ldu reads global memory");
  // A third operand is accepted only with .L2::cache_hint, and its value is not read.
  if (in.operands.size() != (form.cache_policy_operand ? 3u : 2u)) expect_operands(in, 2);
  uint32_t bytes = form.type.bytes();
  // The address covers the whole vector and is formed once, before any destination is written, so
  // a vector load may overwrite its own address register.
  Access access = f.address(in.operands[1], form.space, bytes * form.vector);
  auto& b = f.builder;
  // Memory is read as an integer of the type's width, for floats too, so the bits arrive
  // unchanged.
  auto* type = b.getIntNTy(form.type.bits);
  auto destinations = elements(in, in.operands[0], form.vector);
  for (uint32_t i = 0; i < form.vector; ++i) {
    Value* p = i ? b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), access.pointer, i * bytes) : access.pointer;
    auto* l = b.CreateLoad(type, p);
    // Element 0 can claim the alignment of the whole vector, the others only that of one element:
    // a .v4.f32 access aligned to 16 has them at offsets 4, 8 and 12.
    l->setAlignment(llvm::Align(i ? bytes : bytes * form.vector));
    // Each element is a separate atomic access, so a vector is not read as one indivisible unit.
    // Its alignment is then that of a single element.
    if (form.ordering != llvm::AtomicOrdering::NotAtomic) {
      l->setAtomic(form.ordering);
      l->setVolatile(form.is_volatile);
      l->setAlignment(llvm::Align(bytes));
    }
    f.write(*destinations[i], l, form.type, true);
  }
}

// Floats are bit cast, not converted, so that store writes integers of the same width as load
// reads.
Value* stored_bits(FunctionLowering& f, const Operand& o, PtxType t) {
  Value* v = f.read(o, t, true);
  return v->getType()->isFloatingPointTy() ? f.builder.CreateBitCast(v, f.builder.getIntNTy(t.bits)) : v;
}

void store(FunctionLowering& f, const Instruction& in) {
  MemoryForm form = memory_form(in, true);
  if (form.space == Space::constant) refuse_invalid(in.line, "constant memory is read-only");
  if (in.operands.size() != (form.cache_policy_operand ? 3u : 2u)) expect_operands(in, 2);
  uint32_t bytes = form.type.bytes();
  auto sources = elements(in, in.operands[1], form.vector);
  std::vector<Value*> values;
  // All values are read before the first store is emitted, so element stores never mix with
  // operand reads.
  for (const Operand* s : sources) values.push_back(stored_bits(f, *s, form.type));
  Access access = f.address(in.operands[0], form.space, bytes * form.vector);
  auto& b = f.builder;
  for (uint32_t i = 0; i < form.vector; ++i) {
    Value* p = i ? b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), access.pointer, i * bytes) : access.pointer;
    auto* s = b.CreateStore(values[i], p);
    s->setAlignment(llvm::Align(i ? bytes : bytes * form.vector));
    if (form.ordering != llvm::AtomicOrdering::NotAtomic) {
      s->setAtomic(form.ordering);
      s->setVolatile(form.is_volatile);
      s->setAlignment(llvm::Align(bytes));
    }
  }
}

// ---- atomics

struct AtomicForm {
  Space space = Space::generic;
  // Unlike MemoryForm this never starts as NotAtomic, because LLVM's read-modify-write and
  // compare-exchange instructions need at least Monotonic.
  llvm::AtomicOrdering ordering = llvm::AtomicOrdering::Monotonic;
  std::string op;
  PtxType type;
};

AtomicForm atomic_form(const Instruction& in) {
  AtomicForm form;
  // Serves only to reuse set_space. Words such as .local therefore pass inside the loop and are
  // refused by the space test after it.
  MemoryForm spaces;
  for (const auto& q : in.qualifiers) {
    if (type_from_word(q) || is_scope(q)) continue;
    if (set_space(spaces, q)) {
      form.space = spaces.space;
    } else if (q == "relaxed") {
      form.ordering = llvm::AtomicOrdering::Monotonic;
    } else if (q == "acquire") {
      form.ordering = llvm::AtomicOrdering::Acquire;
    } else if (q == "release") {
      form.ordering = llvm::AtomicOrdering::Release;
    } else if (q == "acq_rel") {
      form.ordering = llvm::AtomicOrdering::AcquireRelease;
    } else if (q == "and" || q == "or" || q == "xor" || q == "exch" || q == "cas" || q == "add" || q == "inc" ||
               q == "dec" || q == "min" || q == "max") {
      // A filled op doubles as the mark that an operation was already seen.
      if (!form.op.empty()) refuse_invalid(in.line, "two atomic operations");
      form.op = q;
    } else {
      refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' with ." + q);
    }
  }
  if (form.op.empty()) refuse_invalid(in.line, quoted(in.opcode) + " needs an operation");
  if (form.space != Space::global && form.space != Space::shared && form.space != Space::generic)
    refuse_invalid(in.line, "atomics act on global, shared or generic addresses");
  form.type = sole_type(in);
  PtxType t = form.type;
  auto refuse_type = [&] { refuse_invalid(in.line, "." + form.op + " does not take this type"); };
  if (t.bits == 16 && t.is_float()) refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' on .f16");
  if (form.op == "and" || form.op == "or" || form.op == "xor" || form.op == "exch") {
    if (t.kind != PtxType::Kind::bits || t.bits < 32) refuse_type();
  } else if (form.op == "cas") {
    if (t.kind != PtxType::Kind::bits || t.bits < 16) refuse_type();
    if (in.opcode == "red") refuse_invalid(in.line, "red has no .cas");
  } else if (form.op == "add") {
    // Of the 32- and 64-bit types this leaves .u32, .s32, .u64, .f32 and .f64; .s64 is refused.
    if (t.kind == PtxType::Kind::bits || (t.is_signed() && t.bits != 32) || t.bits < 32) refuse_type();
  } else if (form.op == "inc" || form.op == "dec") {
    if (!t.is_unsigned() || t.bits != 32) refuse_type();
  } else {
    // With floats refused for .min and .max, atomic has only to choose between the signed and
    // unsigned forms.
    if (t.kind == PtxType::Kind::bits || t.is_float() || t.bits < 32) refuse_type();
  }
  return form;
}

// f32 addition on global memory flushes subnormal inputs and results, as the
// hardware's global reduction unit does; elsewhere it is an ordinary add.
Value* float_add_loop(FunctionLowering& f, Value* pointer, Value* addend, Value* flush, llvm::AtomicOrdering ordering) {
  auto& b = f.builder;
  auto* i32 = b.getInt32Ty();
  auto* start = b.GetInsertBlock();
  auto* initial = b.CreateLoad(i32, pointer);
  // This first read is only a guess that the compare-exchange verifies, so Monotonic is enough.
  initial->setAtomic(llvm::AtomicOrdering::Monotonic);
  initial->setAlignment(llvm::Align(4));
  auto* loop = llvm::BasicBlock::Create(f.context(), "atomic.fadd", f.function);
  auto* done = llvm::BasicBlock::Create(f.context(), "atomic.fadd.done", f.function);
  b.CreateBr(loop);
  b.SetInsertPoint(loop);
  // Holds the bits this round assumes are in memory: the first read at entry, then whatever the
  // failed exchange found, so no reload is needed. When the exchange succeeds, it is the value
  // that was replaced, which is what gets returned.
  auto* old = b.CreatePHI(i32, 2);
  old->addIncoming(initial, start);
  Value* x = b.CreateBitCast(old, b.getFloatTy());
  Value* y = addend;
  Value* sum_plain = b.CreateFAdd(x, y);
  // Both sums are computed and flush picks one, because for a generic address the choice is known
  // only at run time.
  Value* sum_flushed = flush_subnormal(f, b.CreateFAdd(flush_subnormal(f, x), flush_subnormal(f, y)));
  Value* sum = canonical_nan(f, b.CreateSelect(flush, sum_flushed, sum_plain));
  // The comparison is made on i32 bits. Compared as floats, a stored NaN would never equal itself
  // and the loop would not end. Any ordering above Monotonic is raised to SequentiallyConsistent.
  auto* exchange = b.CreateAtomicCmpXchg(pointer, old, b.CreateBitCast(sum, i32), llvm::MaybeAlign(4),
                                         ordering == llvm::AtomicOrdering::Monotonic ? llvm::AtomicOrdering::Monotonic
                                                                                     : llvm::AtomicOrdering::SequentiallyConsistent,
                                         llvm::AtomicOrdering::Monotonic);
  Value* seen = b.CreateExtractValue(exchange, 0);
  // A phi must name the block that really branches back. That is the builder's current block,
  // which differs from loop if a helper above has opened new ones.
  old->addIncoming(seen, b.GetInsertBlock());
  b.CreateCondBr(b.CreateExtractValue(exchange, 1), done, loop);
  b.SetInsertPoint(done);
  return old;
}

void atomic(FunctionLowering& f, const Instruction& in) {
  AtomicForm form = atomic_form(in);
  bool returns = in.opcode == "atom";
  size_t sources = form.op == "cas" ? 2 : 1;
  // atom has a destination in front of the address and red has none, so the other indexes move by
  // first: atom.cas takes d, [a], b, c and red.add takes [a], b.
  expect_operands(in, (returns ? 1 : 0) + 1 + sources);
  size_t first = returns ? 1 : 0;
  PtxType t = form.type;
  auto& b = f.builder;
  auto* bits_type = b.getIntNTy(t.bits);
  std::vector<Value*> values;
  for (size_t i = 0; i < sources; ++i) {
    Value* v = f.read(in.operands[first + 1 + i], t);
    values.push_back(v);
  }
  Access access = f.address(in.operands[first], form.space, t.bytes());
  Value* old;
  if (form.op == "cas") {
    // values[0] is the expected value and values[1] the new one. A failed comparison writes
    // nothing and still returns what was in memory.
    auto* exchange = b.CreateAtomicCmpXchg(access.pointer, values[0], values[1], llvm::MaybeAlign(t.bytes()),
                                           form.ordering == llvm::AtomicOrdering::Monotonic
                                               ? llvm::AtomicOrdering::Monotonic
                                               : llvm::AtomicOrdering::SequentiallyConsistent,
                                           llvm::AtomicOrdering::Monotonic);
    old = b.CreateExtractValue(exchange, 0);
  } else if (form.op == "add" && t.is_float() && t.bits == 32) {
    Value* flush = b.getInt1(form.space == Space::global);
    if (form.space == Space::generic) {
      // A generic address in the block's .shared window keeps subnormals.
      Value* base = f.context_field(offsetof(ThreadContext, shared_base), b.getPtrTy());
      Value* size = f.context_field(offsetof(ThreadContext, shared_bytes), b.getInt64Ty());
      Value* offset = b.CreateSub(b.CreatePtrToInt(access.pointer, b.getInt64Ty()), b.CreatePtrToInt(base, b.getInt64Ty()));
      // The unsigned comparison covers both ends of the window. With base 0x1000 and size 0x100,
      // address 0x1010 has offset 0x10 and keeps subnormals, while 0x0FFF wraps to a huge offset
      // and flushes.
      flush = b.CreateICmpUGE(offset, size);
    }
    old = b.CreateBitCast(float_add_loop(f, access.pointer, values[0], flush, form.ordering), b.getFloatTy());
  } else {
    using Op = llvm::AtomicRMWInst::BinOp;
    // atomic_form lets only the listed operations through, so this default stands for .exch alone.
    // UIncWrap and UDecWrap wrap at the operand, not at 2^32: with an operand of 7, inc takes 7 to
    // 0 and dec takes 0 to 7.
    Op op = Op::Xchg;
    if (form.op == "and") op = Op::And;
    else if (form.op == "or") op = Op::Or;
    else if (form.op == "xor") op = Op::Xor;
    else if (form.op == "add") op = t.is_float() ? Op::FAdd : Op::Add;
    else if (form.op == "inc") op = Op::UIncWrap;
    else if (form.op == "dec") op = Op::UDecWrap;
    else if (form.op == "min") op = t.is_signed() ? Op::Min : Op::UMin;
    else if (form.op == "max") op = t.is_signed() ? Op::Max : Op::UMax;
    old = b.CreateAtomicRMW(op, access.pointer, values[0], llvm::MaybeAlign(t.bytes()), form.ordering);
  }
  (void)bits_type;
  if (returns) f.write(in.operands[0], old, t);
}

// ---- mov, cvta, isspacep

void move(FunctionLowering& f, const Instruction& in) {
  allow_only(in, {});
  PtxType t = sole_type(in);
  expect_operands(in, 2);
  const Operand& d = in.operands[0];
  const Operand& a = in.operands[1];
  auto& b = f.builder;
  if (d.kind == Operand::Kind::vector || a.kind == Operand::Kind::vector) {
    if (t.is_pred() || t.is_float()) refuse_invalid(in.line, "vectors move with .b types");
    const Operand& v = d.kind == Operand::Kind::vector ? d : a;
    uint32_t count = static_cast<uint32_t>(v.elements.size());
    if ((count != 2 && count != 4) || t.bits % count != 0 || t.bits / count < 8)
      refuse_invalid(in.line, "a vector of " + std::to_string(count) + " does not split ." + std::to_string(t.bits));
    // Element 0 is the lowest part: a .b32 value 0xAAAABBBB split in two gives 0xBBBB, then
    // 0xAAAA.
    PtxType part{PtxType::Kind::bits, t.bits / count};
    auto* whole_type = b.getIntNTy(t.bits);
    if (d.kind == Operand::Kind::vector) {
      // The whole value is read before the first element is written, so the source register may
      // also be one of the destinations.
      Value* whole = f.read(a, t);
      for (uint32_t i = 0; i < count; ++i)
        f.write(d.elements[i], b.CreateTrunc(b.CreateLShr(whole, i * part.bits), b.getIntNTy(part.bits)), part);
    } else {
      // Packing starts from zero and ORs in each part at its own offset. Zero extension matters
      // here, because copies of a sign bit would spill into the parts above.
      Value* whole = llvm::ConstantInt::get(whole_type, 0);
      for (uint32_t i = 0; i < count; ++i)
        whole = b.CreateOr(whole, b.CreateShl(b.CreateZExt(f.read(a.elements[i], part), whole_type), i * part.bits));
      f.write(d, whole, t);
    }
    return;
  }
  if (t.kind == PtxType::Kind::unsigned_int || t.kind == PtxType::Kind::signed_int || t.kind == PtxType::Kind::bits) {
    if (t.bits == 8) refuse_invalid(in.line, "mov does not take 8-bit types");
  }
  // A register of the same width moves its bits whatever its declared type.
  Value* v;
  if (f.is_register(a) && !t.is_pred()) {
    PtxType bits{PtxType::Kind::bits, t.bits};
    v = f.read(a, bits);
  } else {
    v = f.read(a, t);
  }
  // A value read as a float is turned into its bit pattern, since the write below uses a .b type.
  if (v->getType()->isFloatingPointTy()) v = b.CreateBitCast(v, b.getIntNTy(t.bits));
  f.write(d, v, t.is_pred() ? t : PtxType{PtxType::Kind::bits, t.bits});
}

// const and param count as global because cvta leaves those addresses unchanged. isspacep refuses
// both words before calling this, as it would otherwise answer for global. An empty or unknown
// word is refused.
Space window_space(const Instruction& in, std::string_view word) {
  if (word == "global" || word == "const" || word == "param") return Space::global;
  if (word == "shared" || word == "shared::cta") return Space::shared;
  if (word == "local") return Space::local;
  refuse_invalid(in.line, quoted(in.opcode) + " needs a state space");
}

// Generic <-> space: the host pointer is the generic address; .shared and
// .local addresses are offsets in their windows.
void cvta(FunctionLowering& f, const Instruction& in) {
  bool to = in.has("to");
  std::string_view space_word;
  for (const auto& q : in.qualifiers)
    if (q != "to" && !type_from_word(q)) space_word = q;
  Space space = window_space(in, space_word);
  PtxType t = sole_type(in);
  if (t.bits != 64 && t.bits != 32) refuse_invalid(in.line, "cvta takes .u32 or .u64");
  // Only .shared and .local addresses, being window offsets, may use the 32-bit form.
  if (t.bits == 32 && space == Space::global) refuse_invalid(in.line, "generic addresses are 64 bits");
  expect_operands(in, 2);
  auto& b = f.builder;
  Value* a = b.CreateZExt(f.read(in.operands[1], PtxType{PtxType::Kind::unsigned_int, t.bits}), b.getInt64Ty());
  Value* r = a;
  if (space != Space::global) {
    bool shared = space == Space::shared;
    Value* base = b.CreatePtrToInt(
        f.context_field(shared ? offsetof(ThreadContext, shared_base) : offsetof(ThreadContext, local_base), b.getPtrTy()),
        b.getInt64Ty());
    // .to goes from generic to window offset, the plain form back. With the base at 0x70001000,
    // generic 0x70001020 becomes 0x20. The arithmetic runs in 64 bits and is narrowed only for the
    // write.
    r = to ? b.CreateSub(a, base) : b.CreateAdd(a, base);
  }
  f.write(in.operands[0], b.CreateTrunc(r, b.getIntNTy(t.bits)), PtxType{PtxType::Kind::unsigned_int, t.bits});
}

void isspacep(FunctionLowering& f, const Instruction& in) {
  std::string_view space_word = in.qualifiers.empty() ? "" : std::string_view(in.qualifiers[0]);
  if (space_word == "const" || space_word == "param")
    refuse_unsupported(in.line, "unsupported instruction 'isspacep' with ." + std::string(space_word));
  Space space = window_space(in, space_word);
  expect_operands(in, 2);
  auto& b = f.builder;
  Value* a = f.read(in.operands[1], PtxType{PtxType::Kind::unsigned_int, 64});
  auto inside = [&](size_t base_field, size_t size_field) {
    Value* base = b.CreatePtrToInt(f.context_field(base_field, b.getPtrTy()), b.getInt64Ty());
    // An address below the base wraps to a huge offset and fails the unsigned comparison, and a
    // window of size 0 contains nothing.
    return b.CreateICmpULT(b.CreateSub(a, base), f.context_field(size_field, b.getInt64Ty()));
  };
  Value* in_shared = inside(offsetof(ThreadContext, shared_base), offsetof(ThreadContext, shared_bytes));
  Value* in_local = inside(offsetof(ThreadContext, local_base), offsetof(ThreadContext, local_bytes));
  // Global has no range of its own here: every address outside both windows counts as global.
  Value* r = space == Space::shared  ? in_shared
             : space == Space::local ? in_local
                                     : b.CreateNot(b.CreateOr(in_shared, in_local));
  f.write(in.operands[0], r, PtxType{PtxType::Kind::predicate, 1});
}

// Checks the operand's shape and emits no IR, since a prefetch changes no value that the program
// can see.
void prefetch(FunctionLowering&, const Instruction& in) {
  if (in.operands.size() != 1 || in.operands[0].kind != Operand::Kind::address)
    refuse_invalid(in.line, quoted(in.opcode) + " takes one address");
}

}  // namespace

// ld and ldu share one function, as do atom and red, and tell themselves apart by in.opcode.
// Another opcode entered for them would be treated like ld or red.
void add_memory_lowerers(LowererTable& table) {
  table["mov"] = move;
  table["ld"] = load;
  table["ldu"] = load;
  table["st"] = store;
  table["atom"] = atomic;
  table["red"] = atomic;
  table["cvta"] = cvta;
  table["isspacep"] = isspacep;
  table["prefetch"] = prefetch;
  table["prefetchu"] = prefetch;
}

}  // namespace ptx
