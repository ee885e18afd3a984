// Control flow and synchronisation: bra, call (direct and indirect), ret,
// exit, trap, bar/barrier (through the runtime, which parks the thread until
// the block arrives), membar/fence. Warp-synchronous instructions are
// refused: threads of a block do not run in lock-step here.
#include <llvm/IR/Intrinsics.h>

#include "lowering.hpp"
#include "thread_context.hpp"

namespace ptx {
namespace {

using llvm::Value;

// The branch terminates the current block, and LLVM allows no instruction after a terminator. The
// dead block gives whatever follows, up to the next label, a place to go; ret, exit and trap end
// the same way.
void branch(FunctionLowering& f, const Instruction& in) {
  allow_only(in, {"uni"});
  expect_operands(in, 1);
  const Operand& target = in.operands[0];
  // A label reaches here as a bare name, which has the same operand kind as a register.
  if (target.kind != Operand::Kind::reg) refuse_invalid(in.line, "bra needs a label");
  f.builder.CreateBr(f.label_block(target.name));
  f.start_dead_block();
}

void ret(FunctionLowering& f, const Instruction& in) {
  allow_only(in, {"uni"});
  expect_operands(in, 0);
  f.emit_return();
  f.start_dead_block();
}

// In a kernel, returning is enough to end the thread. In a .func the return only reaches the
// caller, so the flag in the thread context is set first, and the check that call() emits after
// each call carries the exit outwards.
void exit_thread(FunctionLowering& f, const Instruction& in) {
  expect_operands(in, 0);
  // Inside a .func the callers return as soon as they see the flag.
  if (!f.is_entry()) f.store_context_field(offsetof(ThreadContext, exited), f.builder.getInt32(1));
  f.emit_return();
  f.start_dead_block();
}

void trap(FunctionLowering& f, const Instruction& in) {
  expect_operands(in, 0);
  f.builder.CreateIntrinsic(llvm::Intrinsic::trap, {}, {});
  // The trap does not hand control back, and the block still needs a terminator.
  f.builder.CreateUnreachable();
  f.start_dead_block();
}

// Parses the operands in their fixed order: an optional list of returns, the callee, an optional
// list of parameters and, for an indirect call, an optional prototype or target list. It then
// emits the call and a check for a thread that ended inside the callee.
void call(FunctionLowering& f, const Instruction& in) {
  allow_only(in, {"uni"});
  const auto& ops = in.operands;
  size_t i = 0;
  const Operand* returns = nullptr;
  // A list in front of the callee can only hold the returns; a call with parameters alone starts
  // with the callee's name.
  if (i < ops.size() && ops[i].kind == Operand::Kind::list) returns = &ops[i++];
  if (i >= ops.size() || ops[i].kind != Operand::Kind::reg) refuse_invalid(in.line, "call needs a function");
  const Operand& callee = ops[i++];
  const Operand* params = nullptr;
  if (i < ops.size() && ops[i].kind == Operand::Kind::list) params = &ops[i++];
  // A name that is a declared register makes the call indirect, even if a function has the same
  // name.
  bool indirect = f.find_register(callee.name) != nullptr;
  // The prototype's name is skipped, not looked up: the call's type is built from the arguments
  // themselves.
  if (indirect && i < ops.size() && ops[i].kind == Operand::Kind::reg) ++i;  // the .callprototype or target list
  if (i != ops.size()) refuse_invalid(in.line, "malformed call");
  auto& b = f.builder;
  // The thread context comes first, then pointers to the return variables, then pointers to the
  // parameters. For `call (r), g, (a, b)` the arguments are the context, r, a and b. The emitted
  // function returns void, so results travel through the return pointers.
  std::vector<Value*> args{f.thread_context()};
  for (const Operand* list : {returns, params}) {
    if (!list) continue;
    for (const auto& e : list->elements) {
      if (e.kind != Operand::Kind::reg) refuse_invalid(in.line, "call arguments are .param variables");
      Value* p = f.param_pointer(e.name);
      if (!p) refuse_invalid(in.line, "undeclared parameter " + quoted(e.name));
      args.push_back(p);
    }
  }
  size_t return_count = returns ? returns->elements.size() : 0;
  size_t param_count = params ? params->elements.size() : 0;
  if (indirect) {
    // Every argument is a pointer, so the count alone fixes the signature: one return and two
    // parameters give a void function of four pointers.
    std::vector<llvm::Type*> types(args.size(), b.getPtrTy());
    auto* type = llvm::FunctionType::get(b.getVoidTy(), types, false);
    Value* address = f.read(callee, PtxType{PtxType::Kind::unsigned_int, 64});
    b.CreateCall(type, b.CreateIntToPtr(address, b.getPtrTy()), args);
  } else {
    auto found = f.module.functions.find(callee.name);
    if (found == f.module.functions.end()) refuse_invalid(in.line, "unknown function " + quoted(callee.name));
    const Function& target = *found->second.parsed;
    if (target.is_entry) refuse_invalid(in.line, "a kernel cannot be called");
    if (!target.has_body)
      refuse_unsupported(in.line, "unsupported call of the external function " + quoted(callee.name));
    // Only the counts are compared; the types and sizes of the variables are not checked here.
    if (target.returns.size() != return_count || target.params.size() != param_count)
      refuse_invalid(in.line, "the call of " + quoted(callee.name) + " does not match its parameters");
    b.CreateCall(found->second.function, args);
  }
  // The callee may have ended the thread (exit).
  Value* exited = b.CreateICmpNE(f.context_field(offsetof(ThreadContext, exited), b.getInt32Ty()), b.getInt32(0));
  // When the flag is set this function returns at once. In a .func the flag stays set, so its
  // caller's check fires as well, level by level until the kernel returns. Otherwise lowering
  // continues in the `returned` block, which must be the insertion point when this method ends.
  auto* leave = llvm::BasicBlock::Create(f.context(), "exited", f.function);
  auto* go_on = llvm::BasicBlock::Create(f.context(), "returned", f.function);
  b.CreateCondBr(exited, leave, go_on);
  b.SetInsertPoint(leave);
  f.emit_return();
  b.SetInsertPoint(go_on);
}

// bar{.cta}.sync/.arrive/.red and barrier{.cta}.sync/.arrive/.red{.aligned}.
void barrier(FunctionLowering& f, const Instruction& in) {
  bool sync = in.has("sync"), arrive = in.has("arrive"), red = in.has("red");
  // Tested before the form is checked, so a warp barrier is reported as unsupported and not as
  // malformed.
  if (in.has("warp")) refuse_unsupported(in.line, "unsupported instruction 'bar.warp.sync' (warp-synchronous)");
  if (sync + arrive + red != 1) refuse_invalid(in.line, quoted(in.opcode) + " needs .sync, .arrive or .red");
  allow_only(in, {"sync", "arrive", "red", "cta", "aligned", "popc", "and", "or"});
  auto& b = f.builder;
  const auto& ops = in.operands;
  // The reduction's code for the runtime: 0 for none, 1 for .popc, 2 for .and, 3 for .or. The
  // runtime's barrier must use the same numbers.
  uint32_t op = 0;
  size_t first = 0;
  PtxType result_type{PtxType::Kind::unsigned_int, 32};
  if (red) {
    if (in.has("popc")) op = 1;
    else if (in.has("and")) op = 2;
    else if (in.has("or")) op = 3;
    else refuse_invalid(in.line, "bar.red needs .popc, .and or .or");
    result_type = op == 1 ? PtxType{PtxType::Kind::unsigned_int, 32} : PtxType{PtxType::Kind::predicate, 1};
    // .red has a destination in front, which shifts the barrier's id to index 1. Its operands are
    // destination, id, optional count and predicate.
    first = 1;
    if (ops.size() != 3 && ops.size() != 4) expect_operands(in, 3);
  } else if (arrive) {
    expect_operands(in, 2);
  } else if (ops.size() != 1 && ops.size() != 2) {
    expect_operands(in, 1);
  }
  constexpr PtxType u32{PtxType::Kind::unsigned_int, 32};
  Value* id = f.read(ops[first], u32);
  size_t count_index = first + 1;
  // A .red with three operands has no count, since its third is the predicate. An omitted count is
  // passed to the runtime as 0.
  bool has_count = red ? ops.size() == 4 : ops.size() >= 2;
  Value* expected = has_count ? f.read(ops[count_index], u32) : b.getInt32(0);
  Value* value = b.getInt32(0);
  // The predicate is the last operand whether or not a count stands before it, hence back() and
  // not a fixed index.
  if (red) value = b.CreateZExt(f.read(ops.back(), PtxType{PtxType::Kind::predicate, 1}), b.getInt32Ty());
  Value* r = b.CreateCall(f.module.barrier, {f.thread_context(), id, expected, b.getInt32(op), value,
                                             b.getInt32(f.fault_line()), b.getInt32(arrive ? 0 : 1)});
  if (red) {
    // .popc writes the number as it is; .and and .or write a predicate, so the runtime's integer
    // is reduced to one bit.
    if (op != 1) r = b.CreateICmpNE(r, b.getInt32(0));
    f.write(ops[0], r, result_type);
  }
}

void fence(FunctionLowering& f, const Instruction& in) {
  expect_operands(in, 0);
  // A proxy fence emits nothing. It must leave before allow_only, whose list does not hold the
  // proxy qualifiers.
  if (in.opcode == "fence" && in.qualifiers.size() >= 1 && in.qualifiers[0].starts_with("proxy")) return;
  if (in.opcode == "fence") {
    bool sc = in.has("sc"), acq_rel = in.has("acq_rel");
    if (sc + acq_rel > 1) refuse_invalid(in.line, "two fence orderings");
    allow_only(in, {"sc", "acq_rel", "cta", "cluster", "gpu", "sys"});
    // Without a written ordering the stronger one, sequentially consistent, is used. The scope
    // changes nothing: .cta and .sys give the same fence, which covers all threads of the process.
    f.builder.CreateFence(acq_rel ? llvm::AtomicOrdering::AcquireRelease : llvm::AtomicOrdering::SequentiallyConsistent);
    return;
  }
  allow_only(in, {"cta", "gl", "sys"});
  f.builder.CreateFence(llvm::AtomicOrdering::SequentiallyConsistent);
}

// Emits no code and does not look at operands or qualifiers.
void no_effect(FunctionLowering&, const Instruction&) {}

void refuse_warp_synchronous(FunctionLowering&, const Instruction& in) {
  refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' (warp-synchronous)");
}

}  // namespace

// Assigns each opcode its lowerer, replacing an entry that already exists. The warp-synchronous
// opcodes get an entry of their own so that their refusal states the reason.
void add_control_lowerers(LowererTable& table) {
  table["bra"] = branch;
  table["ret"] = ret;
  table["exit"] = exit_thread;
  table["trap"] = trap;
  table["brkpt"] = trap;
  table["call"] = call;
  table["bar"] = barrier;
  table["barrier"] = barrier;
  table["membar"] = fence;
  table["fence"] = fence;
  table["nanosleep"] = no_effect;
  table["pmevent"] = no_effect;
  for (const char* warp : {"shfl", "vote", "match", "redux", "activemask", "elect"}) table[warp] = refuse_warp_synchronous;
}

}  // namespace ptx
