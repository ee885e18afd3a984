/*
 * Lowers one parsed function to LLVM IR. run builds an entry block for parameters, the local frame
 * and register slots, then walks the statements; lower_instruction wraps guards and dispatches by
 * opcode to a table of lowerers, for which read, write and address translate operands. PTX
 * registers become integer stack slots, and names are looked up from the innermost scope outwards.
 * Memory accesses carry inline checks that branch to a runtime fault call. A text that cannot be
 * lowered leaves through the refuse functions, which do not return, so the code after them relies
 * on the condition having held.
 */
#include <bit>
#include <cstring>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Intrinsics.h>

#include "known_opcodes.hpp"
#include "lowering.hpp"
#include "ptx_translator/translator.hpp"
#include "thread_context.hpp"

namespace ptx {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// For instructions with a single type suffix: both a missing type and a second one are refused, so
// types[0] exists.
PtxType sole_type(const Instruction& in) {
  auto types = instruction_types(in);
  if (types.size() != 1) refuse_invalid(in.line, quoted(in.opcode) + " needs exactly one type");
  return types[0];
}

void expect_operands(const Instruction& in, size_t count) {
  if (in.operands.size() != count)
    refuse_invalid(in.line, quoted(in.opcode) + " takes " + std::to_string(count) + " operands, not " +
                                std::to_string(in.operands.size()));
}

bool has_any(const Instruction& in, std::initializer_list<std::string_view> qualifiers) {
  for (auto q : qualifiers)
    if (in.has(q)) return true;
  return false;
}

// Makes a qualifier the lowering does not handle an error instead of ignoring it. Type words pass
// unlisted: if only "lo" is allowed, mul.lo.s32 passes and mul.hi.s32 is refused for .hi.
void allow_only(const Instruction& in, std::initializer_list<std::string_view> allowed) {
  for (const auto& q : in.qualifiers) {
    if (type_from_word(q)) continue;
    bool ok = false;
    for (auto a : allowed) ok = ok || q == a;
    if (!ok) refuse_unsupported(in.line, "unsupported instruction '" + in.opcode + "' with ." + q);
  }
}

namespace {

uint64_t align_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

// Element size times vector width times count: a .v4 .f32 array of 3 takes 4 * 4 * 3 = 48 bytes.
// An unsized array counts as 0.
uint64_t declared_bytes(const Variable& v) {
  uint64_t element = type_bytes(v.type) * v.vector;
  return element * (v.array ? v.count.value_or(0) : 1);
}

// Natural alignment covers the whole vector, so .v4 .f32 gets 16. The minimum of 1 keeps align_up
// from dividing by zero on an unknown type.
uint32_t declared_align(const Variable& v) {
  return v.align ? v.align : std::max<uint32_t>(1, type_bytes(v.type) * v.vector);
}

}  // namespace

// Must lay variables out as set_up_frame does, or the size would not match the offsets used. A
// b8[3] followed by a b64 ends at 8 + 8 = 16. Variables of separate scopes do not share space.
uint64_t local_frame_bytes(const Function& function) {
  uint64_t bytes = 0;
  for (const auto& s : function.body) {
    if (s.kind == Statement::Kind::declaration && s.declaration.space == Space::local) {
      bytes = align_up(bytes, declared_align(s.declaration)) + declared_bytes(s.declaration);
    }
  }
  return align_up(bytes, 16);
}

// Two builders: builder moves with the code being lowered, while entry_builder_ stays in the entry
// block to initialise register slots that are first met later.
FunctionLowering::FunctionLowering(ModuleLowering& module, const Function& parsed, llvm::Function* function)
    : module(module), parsed(parsed), function(function), builder(module.context), entry_builder_(module.context) {}

// Prefers the .loc line, then the PTX line, and takes the function's own line while no instruction
// is current, as during frame setup.
uint32_t FunctionLowering::fault_line() const {
  if (!current_) return parsed.line;
  return current_->source_line ? current_->source_line : current_->line;
}

// LLVM integers carry no sign, so signed, unsigned and untyped bits of one width share a type;
// signedness matters only in the operation chosen.
llvm::Type* FunctionLowering::ir_type(PtxType type) {
  auto& c = context();
  if (type.is_pred()) return llvm::Type::getInt1Ty(c);
  if (type.is_float()) {
    if (type.bits == 16) return llvm::Type::getHalfTy(c);
    if (type.bits == 32) return llvm::Type::getFloatTy(c);
    return llvm::Type::getDoubleTy(c);
  }
  return llvm::Type::getIntNTy(c, type.bits);
}

llvm::Constant* FunctionLowering::canonical_nan32() {
  return llvm::ConstantFP::get(context(), llvm::APFloat(llvm::APFloat::IEEEsingle(), llvm::APInt(32, 0x7FFFFFFF)));
}

// Placed at the very start of the entry block, so the slot is allocated once per call, even when
// its first use is in a loop, and exists before any code that uses it. Zero bytes means a single
// element of type.
llvm::AllocaInst* FunctionLowering::entry_alloca(llvm::Type* type, uint64_t bytes, uint32_t align,
                                                 const std::string& name) {
  llvm::IRBuilder<> b(entry_block_, entry_block_->begin());
  llvm::Value* count = bytes ? b.getInt64(bytes) : nullptr;
  auto* slot = b.CreateAlloca(type, count, name);
  slot->setAlignment(llvm::Align(align));
  return slot;
}

// ---- declarations and registers

void FunctionLowering::declare_registers(const Variable& v) {
  auto type = type_from_word(v.type);
  if (!type) refuse_invalid(v.line, "unknown register type " + quoted(v.type));
  if (v.vector != 1) refuse_unsupported(v.line, "vector registers are not supported");
  if (v.array) refuse_unsupported(v.line, "register arrays are not supported");
  Scope& scope = scopes_.back();
  // A range such as %r<100> is only noted here; find_register creates the registers that the code
  // names.
  if (v.range) {
    scope.ranges.push_back({v.name, v.range, type->bits, type->is_pred()});
  } else {
    Register r;
    r.bits = type->bits;
    r.pred = type->is_pred();
    scope.registers[v.name] = r;  // the slot is made on first use
  }
}

// Returns null for a name that is no register, which lets read and address go on to special
// registers and symbols. Inner scopes are searched first, so a redeclared name hides the outer
// one.
const Register* FunctionLowering::find_register(const std::string& name) {
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    auto found = scope->registers.find(name);
    if (found != scope->registers.end()) {
      Register& r = found->second;
      if (!r.slot) {
        auto* t = llvm::Type::getIntNTy(context(), r.bits);
        r.slot = entry_alloca(t, 0, std::max<uint32_t>(1, r.bits / 8), name);
        // A register read before it is written reads zero.
        entry_builder_.CreateStore(llvm::ConstantInt::get(t, 0), r.slot);
      }
      return &r;
    }
    for (const Range& range : scope->ranges) {
      // With %r<5>, %r0 to %r4 match. %rd1 fails because "d1" is not all digits, so the prefixes
      // %r and %rd can coexist; %r01 and %r5 are refused too.
      if (name.size() > range.prefix.size() && name.starts_with(range.prefix)) {
        std::string_view digits = std::string_view(name).substr(range.prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        if (digits.size() > 1 && digits[0] == '0') continue;
        uint64_t index = std::stoull(std::string(digits));
        if (index >= range.count) continue;
        Register r;
        r.bits = range.bits;
        r.pred = range.pred;
        // Turns the range member into an ordinary entry; the repeated lookup then finds it in this
        // scope and makes its slot.
        scope->registers[name] = r;
        return find_register(name);
      }
    }
  }
  return nullptr;
}

const Register& FunctionLowering::reg(const Operand& operand) {
  if (operand.kind != Operand::Kind::reg) refuse_invalid(current_->line, "a register is expected");
  const Register* r = find_register(operand.name);
  if (!r) refuse_invalid(current_->line, "undeclared register " + quoted(operand.name));
  return *r;
}

void FunctionLowering::declare(const Variable& v) {
  switch (v.space) {
    case Space::reg:
      declare_registers(v);
      return;
    case Space::param: {
      // A call sequence's argument or return buffer.
      uint64_t bytes = std::max<uint64_t>(1, declared_bytes(v));
      auto* slot = entry_alloca(llvm::Type::getInt8Ty(context()), bytes, declared_align(v), v.name);
      scopes_.back().params[v.name] = slot;
      return;
    }
    case Space::local: {
      // Keyed by the declaration's address and filled by set_up_frame beforehand, so the parsed
      // body must stay in place while it is lowered.
      auto found = local_offsets_.find(&v);
      VariablePlace place{Space::local, found->second, declared_bytes(v), false};
      scopes_.back().locals[v.name] = place;
      return;
    }
    case Space::shared: {
      scopes_.back().locals[v.name] = module.function_shared.at(&v);
      return;
    }
    default:
      refuse_unsupported(v.line, "variables of this state space inside a function are not supported");
  }
}

// ---- the thread context

llvm::Value* FunctionLowering::context_pointer(size_t offset) {
  // Offsets come from offsetof on the host's ThreadContext, so translated code and the C++ runtime
  // must be built with the same layout of that struct.
  return builder.CreateConstInBoundsGEP1_64(builder.getInt8Ty(), thread_context(), offset);
}

llvm::Value* FunctionLowering::context_field(size_t offset, llvm::Type* type) {
  return builder.CreateLoad(type, context_pointer(offset));
}

void FunctionLowering::store_context_field(size_t offset, llvm::Value* value) {
  builder.CreateStore(value, context_pointer(offset));
}

// Ends the current block and leaves the builder in a new one, so a block remembered from before
// the call is no longer the insertion point. A condition already folded to zero emits nothing; a
// constant address 64 accessed as 4 bytes costs no check.
void FunctionLowering::fault_if(llvm::Value* condition, uint32_t kind, llvm::Value* address) {
  if (auto* constant = llvm::dyn_cast<llvm::ConstantInt>(condition); constant && constant->isZero()) return;
  auto* fault_block = llvm::BasicBlock::Create(context(), "fault", function);
  auto* go_on = llvm::BasicBlock::Create(context(), "checked", function);
  builder.CreateCondBr(condition, fault_block, go_on);
  builder.SetInsertPoint(fault_block);
  builder.CreateCall(module.fault, {thread_context(), builder.getInt32(kind), builder.getInt32(fault_line()),
                                    builder.CreateZExtOrTrunc(address, builder.getInt64Ty())});
  // The runtime call does not return, so the block needs no branch back to the checked path.
  builder.CreateUnreachable();
  builder.SetInsertPoint(go_on);
}

// ---- operands

llvm::Value* FunctionLowering::special_register(const std::string& name, PtxType type) {
  // Returns null for an unknown name so that read can try symbols next. Each branch sets the value
  // and its width, and the end of the function compares that width with the type the instruction
  // reads.
  auto u32 = builder.getInt32Ty();
  auto field = [&](size_t offset) { return context_field(offset, u32); };
  // Accepts exactly the base, a dot and x, y or z: %tid.y loads the field at offset + 4. Other
  // endings give null, and the chain below tries the next name.
  auto axis = [&](std::string_view base, size_t offset) -> llvm::Value* {
    if (name.size() != base.size() + 2 || !name.starts_with(base) || name[base.size()] != '.') return nullptr;
    char a = name.back();
    if (a < 'x' || a > 'z') return nullptr;
    return field(offset + 4 * static_cast<size_t>(a - 'x'));
  };
  llvm::Value* v = nullptr;
  uint32_t width = 32;
  if ((v = axis("%tid", offsetof(ThreadContext, tid)))) {
  } else if ((v = axis("%ntid", offsetof(ThreadContext, ntid)))) {
  } else if ((v = axis("%ctaid", offsetof(ThreadContext, ctaid)))) {
  } else if ((v = axis("%nctaid", offsetof(ThreadContext, nctaid)))) {
  } else if (name == "%laneid") {
    v = field(offsetof(ThreadContext, laneid));
  } else if (name == "%warpid") {
    v = field(offsetof(ThreadContext, warpid));
  } else if (name == "%nwarpid") {
    v = builder.getInt32(32);
  } else if (name == "%smid") {
    v = builder.getInt32(0);
  } else if (name == "%nsmid") {
    v = builder.getInt32(1);
  } else if (name == "%gridid") {
    v = builder.getInt64(0);
    width = 64;
  } else if (name.starts_with("%lanemask_")) {
    // For lane 3 the bit is 8, which gives eq 0x8, lt 0x7, le 0xF, ge 0xFFFFFFF8 and gt
    // 0xFFFFFFF0. For lane 31, le is all ones and gt is 0. An unknown suffix leaves v null.
    llvm::Value* lane = field(offsetof(ThreadContext, laneid));
    llvm::Value* bit = builder.CreateShl(builder.getInt32(1), lane);
    std::string_view kind = std::string_view(name).substr(10);
    llvm::Value* le = builder.CreateOr(bit, builder.CreateSub(bit, builder.getInt32(1)));
    if (kind == "eq") v = bit;
    else if (kind == "le") v = le;
    else if (kind == "lt") v = builder.CreateSub(bit, builder.getInt32(1));
    else if (kind == "ge") v = builder.CreateNot(builder.CreateSub(bit, builder.getInt32(1)));
    else if (kind == "gt") v = builder.CreateNot(le);
  } else if (name == "%clock" || name == "%clock_hi" || name == "%clock64") {
    // Counts its own reads: monotonic per thread, and deterministic.
    auto* clock = context_field(offsetof(ThreadContext, clock), builder.getInt64Ty());
    // The first read yields 1. Reading any of the three names advances the same 64-bit counter;
    // %clock and %clock_hi return its halves.
    auto* next = builder.CreateAdd(clock, builder.getInt64(1));
    store_context_field(offsetof(ThreadContext, clock), next);
    if (name == "%clock64") {
      v = next;
      width = 64;
    } else {
      v = builder.CreateTrunc(name == "%clock" ? next : builder.CreateLShr(next, 32), u32);
    }
  } else if (name == "%globaltimer" || name == "%globaltimer_lo" || name == "%globaltimer_hi") {
    llvm::Value* t = builder.CreateCall(module.globaltimer);
    if (name == "%globaltimer") {
      v = t;
      width = 64;
    } else {
      v = builder.CreateTrunc(name == "%globaltimer_lo" ? t : builder.CreateLShr(t, 32), u32);
    }
  } else if (name == "%dynamic_smem_size") {
    v = builder.CreateTrunc(context_field(offsetof(ThreadContext, dynamic_shared_bytes), builder.getInt64Ty()), u32);
  } else if (name == "%total_smem_size") {
    v = builder.CreateTrunc(context_field(offsetof(ThreadContext, shared_bytes), builder.getInt64Ty()), u32);
  } else if (name.starts_with("%envreg")) {
    v = builder.getInt32(0);
  }
  if (!v) return nullptr;
  if (type.is_float() || type.is_pred()) refuse_invalid(current_->line, "special register " + quoted(name) + " read as " + (type.is_pred() ? "a predicate" : "a float"));
  if (type.bits == width) return v;
  if (width == 32 && type.bits == 16) return builder.CreateTrunc(v, builder.getInt16Ty());  // legacy mov.u16 %rs, %tid.x
  refuse_invalid(current_->line, "special register " + quoted(name) + " is " + std::to_string(width) +
                                     " bits, the instruction reads " + std::to_string(type.bits));
}

llvm::Value* FunctionLowering::read(const Operand& operand, PtxType type, bool wider_register_ok) {
  uint32_t line = current_->line;
  switch (operand.kind) {
    case Operand::Kind::reg: {
      // Names are tried as a register, then a special register, then a symbol, so a declared
      // register hides the others.
      if (const Register* r = find_register(operand.name)) {
        if (type.is_pred() != r->pred)
          refuse_invalid(line, quoted(operand.name) + (r->pred ? " is a predicate" : " is not a predicate"));
        llvm::Value* v = builder.CreateLoad(llvm::Type::getIntNTy(context(), r->bits), r->slot);
        if (type.is_pred()) return operand.negated ? builder.CreateNot(v) : v;
        if (operand.negated) refuse_invalid(line, "'!' applies to a predicate only");
        if (r->bits != type.bits) {
          // Only callers that pass wider_register_ok may read the low part of a wider register:
          // 0x1234 in a 32-bit register then reads as 0x34 for an 8-bit type. A narrower register
          // is always refused.
          if (!(wider_register_ok && r->bits > type.bits))
            refuse_invalid(line, "register " + quoted(operand.name) + " is " + std::to_string(r->bits) +
                                     " bits, the instruction reads " + std::to_string(type.bits));
          v = builder.CreateTrunc(v, llvm::Type::getIntNTy(context(), type.bits));
        }
        // Slots hold plain integers, so a float is read by reinterpreting its bits, without a
        // numeric conversion.
        return type.is_float() ? builder.CreateBitCast(v, ir_type(type)) : v;
      }
      if (llvm::Value* s = special_register(operand.name, type)) return s;
      Space space;
      if (llvm::Value* a = symbol_address(operand.name, &space)) {
        if (type.is_float() || type.is_pred()) refuse_invalid(line, "an address read as a non-integer");
        a = builder.CreateAdd(a, builder.getInt64(static_cast<uint64_t>(operand.offset)));
        if (type.bits == 64) return a;
        // Shared and local addresses are offsets into a window and may be held in 32 bits. The
        // others are host addresses, which would lose their upper half.
        if (type.bits == 32 && (space == Space::shared || space == Space::local)) return builder.CreateTrunc(a, builder.getInt32Ty());
        refuse_invalid(line, "the address of " + quoted(operand.name) + " needs a 64-bit operand");
      }
      refuse_invalid(line, "undeclared name " + quoted(operand.name));
    }
    case Operand::Kind::integer:
      if (type.is_float()) refuse_invalid(line, "an integer literal where a floating-point operand is expected");
      if (type.is_pred()) return builder.getInt1(operand.value != 0);
      return llvm::ConstantInt::get(llvm::Type::getIntNTy(context(), type.bits), operand.value);
    case Operand::Kind::float_bits:
    case Operand::Kind::double_bits: {
      bool is_double = operand.kind == Operand::Kind::double_bits;
      if (type.is_float()) {
        if (type.bits == 32) {
          // A decimal literal arrives as f64 and is rounded to f32 here, while a 0f literal keeps
          // its exact bits.
          float f = is_double ? static_cast<float>(std::bit_cast<double>(operand.value))
                              : std::bit_cast<float>(static_cast<uint32_t>(operand.value));
          return llvm::ConstantFP::get(context(), llvm::APFloat(f));
        }
        if (type.bits == 64) {
          double d = is_double ? std::bit_cast<double>(operand.value)
                               : static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(operand.value)));
          return llvm::ConstantFP::get(context(), llvm::APFloat(d));
        }
        refuse_unsupported(line, "f16 literals are not supported");
      }
      // An untyped operand of equal width takes the literal's bit pattern: 0f3F800000 read as b32
      // is the integer 0x3F800000. Signed and unsigned types refuse it.
      if (type.kind == PtxType::Kind::bits && type.bits == (is_double ? 64u : 32u))
        return llvm::ConstantInt::get(llvm::Type::getIntNTy(context(), type.bits), operand.value);
      refuse_invalid(line, "a floating-point literal where an integer operand is expected");
    }
    case Operand::Kind::sink:
      refuse_invalid(line, "'_' cannot be read");
    default:
      refuse_invalid(line, "this operand cannot be read as a value");
  }
}

void FunctionLowering::write(const Operand& operand, llvm::Value* value, PtxType type, bool widen) {
  uint32_t line = current_->line;
  if (operand.kind == Operand::Kind::sink) return;
  if (operand.kind != Operand::Kind::reg) refuse_invalid(line, "the destination must be a register");
  const Register* r = find_register(operand.name);
  if (!r) refuse_invalid(line, "undeclared register " + quoted(operand.name));
  if (operand.negated) refuse_invalid(line, "'!' on a destination");
  if (type.is_pred() != r->pred)
    refuse_invalid(line, quoted(operand.name) + (r->pred ? " is a predicate" : " is not a predicate"));
  // Converted to an integer of the same width first, because slots are integers and the widening
  // below works on integers.
  if (value->getType()->isFloatingPointTy())
    value = builder.CreateBitCast(value, llvm::Type::getIntNTy(context(), type.bits));
  if (r->bits != type.bits) {
    if (!(widen && r->bits > type.bits))
      refuse_invalid(line, "register " + quoted(operand.name) + " is " + std::to_string(r->bits) +
                               " bits, the instruction writes " + std::to_string(type.bits));
    auto* wide = llvm::Type::getIntNTy(context(), r->bits);
    // The instruction's type decides how the upper bits are filled: byte 0xFF written to a 32-bit
    // register becomes 0xFFFFFFFF as s8 and 0x000000FF as u8.
    value = type.is_signed() ? builder.CreateSExt(value, wide) : builder.CreateZExt(value, wide);
  }
  builder.CreateStore(value, r->slot);
}

// ---- addresses

llvm::Value* FunctionLowering::param_pointer(const std::string& name) {
  // Buffers declared in the body come before the function's own parameters, so a local .param
  // hides one of the same name.
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    auto found = scope->params.find(name);
    if (found != scope->params.end()) return found->second;
  }
  auto own = own_params_.find(name);
  return own == own_params_.end() ? nullptr : own->second;
}

// Unlike param_pointer it ignores the function's own parameters, so only a buffer declared in the
// body is found.
llvm::Value* FunctionLowering::find_call_param(const std::string& name) {
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    auto found = scope->params.find(name);
    if (found != scope->params.end()) return found->second;
  }
  return nullptr;
}

// Gives the address as 64 bits and names its space, which the caller must look at: for shared and
// local it is an offset into the window, otherwise a host address. When the result is null, space
// is left unset.
llvm::Value* FunctionLowering::symbol_address(const std::string& name, Space* space) {
  auto i64 = builder.getInt64Ty();
  if (llvm::Value* p = param_pointer(name)) {
    *space = Space::param;
    return builder.CreatePtrToInt(p, i64);
  }
  auto place_address = [&](const VariablePlace& place) -> llvm::Value* {
    *space = place.space;
    // A local variable's place depends on how deep the call is, so its fixed offset is added to
    // the frame base computed at run time.
    if (place.space == Space::local) return builder.CreateAdd(frame_base_, builder.getInt64(place.address));
    // Where dynamic shared memory begins is read from the context at run time, not fixed when the
    // code is compiled.
    if (place.dynamic_shared) return context_field(offsetof(ThreadContext, dynamic_shared_offset), i64);
    return builder.getInt64(place.address);
  };
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    auto found = scope->locals.find(name);
    if (found != scope->locals.end()) return place_address(found->second);
  }
  if (auto found = module.variables.find(name); found != module.variables.end()) return place_address(found->second);
  if (auto found = module.functions.find(name); found != module.functions.end()) {
    *space = Space::generic;
    return builder.CreatePtrToInt(found->second.function, i64);
  }
  return nullptr;
}

// The mask needs bytes to be a power of two. Address 0x1006 with 4 bytes gives 6 & 3 = 2, which is
// a fault; single bytes need no check.
void FunctionLowering::check_alignment(llvm::Value* address_bits, uint32_t bytes) {
  if (bytes <= 1) return;
  auto* misaligned = builder.CreateICmpNE(
      builder.CreateAnd(address_bits, llvm::ConstantInt::get(address_bits->getType(), bytes - 1)),
      llvm::ConstantInt::get(address_bits->getType(), 0));
  fault_if(misaligned, static_cast<uint32_t>(FaultKind::misaligned), address_bits);
}

// Turns a window offset into a host pointer, checked for alignment first and range second, so an
// access that fails both is reported as misaligned. The pointer is formed before the checks but
// used only after them.
llvm::Value* FunctionLowering::window_pointer(llvm::Value* offset, Space space, uint32_t bytes) {
  auto i64 = builder.getInt64Ty();
  bool shared = space == Space::shared;
  llvm::Value* base = context_field(shared ? offsetof(ThreadContext, shared_base) : offsetof(ThreadContext, local_base),
                                    builder.getPtrTy());
  llvm::Value* size = context_field(shared ? offsetof(ThreadContext, shared_bytes) : offsetof(ThreadContext, local_bytes), i64);
  auto* host = builder.CreateGEP(builder.getInt8Ty(), base, offset);
  check_alignment(builder.CreatePtrToInt(host, i64), bytes);
  // Two tests instead of offset + bytes > size, whose sum could wrap. With size 100, offset 98 and
  // 4 bytes, 100 - 98 = 2 is below 4 and faults; at offset 200 the subtraction wraps, but the
  // first test has already caught it.
  auto* outside = builder.CreateOr(builder.CreateICmpUGE(offset, size),
                                   builder.CreateICmpULT(builder.CreateSub(size, offset), builder.getInt64(bytes)));
  fault_if(outside,
           static_cast<uint32_t>(shared ? FaultKind::shared_out_of_range : FaultKind::local_out_of_range), offset);
  return host;
}

Access FunctionLowering::address(const Operand& operand, Space space, uint32_t bytes) {
  uint32_t line = current_->line;
  if (operand.kind != Operand::Kind::address) refuse_invalid(line, "a memory operand [..] is expected");
  auto i64 = builder.getInt64Ty();
  bool window = space == Space::shared || space == Space::local;
  llvm::Value* bits = nullptr;
  Space found_space = space;
  if (operand.name.empty()) {
    bits = builder.getInt64(static_cast<uint64_t>(operand.offset));
  } else if (const Register* r = find_register(operand.name)) {
    if (r->pred) refuse_invalid(line, "a predicate used as an address");
    llvm::Value* v = builder.CreateLoad(llvm::Type::getIntNTy(context(), r->bits), r->slot);
    if (!window && r->bits != 64) refuse_invalid(line, "addresses outside .shared and .local need a 64-bit register");
    if (r->bits < 32) refuse_invalid(line, "an address register must be 32 or 64 bits");
    // A 32-bit register is zero-extended before the signed offset is added in 64 bits: 16 with -4
    // gives 12, while 0 with -4 wraps to a huge offset that the window check refuses.
    bits = builder.CreateAdd(builder.CreateZExt(v, i64), builder.getInt64(static_cast<uint64_t>(operand.offset)));
  } else if (llvm::Value* a = symbol_address(operand.name, &found_space)) {
    bits = builder.CreateAdd(a, builder.getInt64(static_cast<uint64_t>(operand.offset)));
    bool symbol_window = found_space == Space::shared || found_space == Space::local;
    // A shared or local symbol stands for an offset, so even a generic access by its name must go
    // through the window. Any other mismatch of spaces is refused.
    if (symbol_window) {
      if (space != found_space && space != Space::generic)
        refuse_invalid(line, quoted(operand.name) + " is not in the state space the instruction accesses");
      return {window_pointer(bits, found_space, bytes)};
    }
    if (window) refuse_invalid(line, quoted(operand.name) + " is not in the state space the instruction accesses");
  } else {
    refuse_invalid(line, "undeclared name " + quoted(operand.name));
  }
  if (window) return {window_pointer(bits, space, bytes)};
  // Outside the windows only alignment is checked; an unmapped address shows when the access
  // itself faults.
  check_alignment(bits, bytes);
  return {builder.CreateIntToPtr(bits, builder.getPtrTy())};
}

// ---- control flow

llvm::BasicBlock* FunctionLowering::label_block(const std::string& name) {
  // collect_labels has made all blocks before the body is lowered, so a branch to a label further
  // down finds its target here.
  auto found = labels_.find(name);
  if (found == labels_.end()) refuse_invalid(current_->line, "unknown label " + quoted(name));
  return found->second;
}

void FunctionLowering::start_dead_block() {
  // LLVM allows nothing after a terminator, so code that follows one goes into a fresh block that
  // no branch reaches.
  builder.SetInsertPoint(llvm::BasicBlock::Create(context(), "after", function));
}

void FunctionLowering::emit_return() {
  // Gives the frame back by moving local_top to its start. A function without local variables
  // never moved it and stores nothing.
  if (frame_bytes_) store_context_field(offsetof(ThreadContext, local_top), frame_base_);
  builder.CreateRetVoid();
}

void FunctionLowering::collect_labels() {
  for (const auto& s : parsed.body) {
    if (s.kind != Statement::Kind::label) continue;
    // Labels belong to the whole function, so the same name in two separate scopes is refused as
    // well.
    if (labels_.count(s.label)) refuse_invalid(s.line, "label " + quoted(s.label) + " defined twice");
    labels_[s.label] = llvm::BasicBlock::Create(context(), s.label, function);
  }
}

void FunctionLowering::set_up_frame() {
  // Assigns each local variable a fixed offset, then emits code that reserves the frame at run
  // time. Offsets are relative to frame_base_, which lets nested and recursive calls each have
  // their own copy.
  uint64_t offset = 0;
  for (const auto& s : parsed.body) {
    if (s.kind == Statement::Kind::declaration && s.declaration.space == Space::local) {
      offset = align_up(offset, declared_align(s.declaration));
      local_offsets_[&s.declaration] = offset;
      offset += declared_bytes(s.declaration);
    }
  }
  frame_bytes_ = align_up(offset, 16);
  auto i64 = builder.getInt64Ty();
  if (!frame_bytes_) {
    frame_base_ = builder.getInt64(0);
    return;
  }
  // This call's frame sits on top of its caller's.
  llvm::Value* top = context_field(offsetof(ThreadContext, local_top), i64);
  frame_base_ = builder.CreateAnd(builder.CreateAdd(top, builder.getInt64(15)), builder.getInt64(~uint64_t{15}));
  llvm::Value* end = builder.CreateAdd(frame_base_, builder.getInt64(frame_bytes_));
  // Local memory has a fixed size, so deep recursion ends in a fault here. local_top is stored
  // only after the check, when the frame is known to fit.
  fault_if(builder.CreateICmpUGT(end, context_field(offsetof(ThreadContext, local_bytes), i64)),
           static_cast<uint32_t>(FaultKind::local_out_of_range), end);
  store_context_field(offsetof(ThreadContext, local_top), end);
}

// ---- the body

void FunctionLowering::run(const LowererTable& table) {
  entry_block_ = llvm::BasicBlock::Create(context(), "entry", function);
  builder.SetInsertPoint(entry_block_);
  // The frame's code belongs to the directive; each instruction's to its
  // line (the JIT's line table maps a faulting address back to it).
  at_line(parsed.line);
  entry_builder_.SetCurrentDebugLocation(builder.getCurrentDebugLocation());
  scopes_.emplace_back();
  // Argument 0 is the thread context, so PTX parameters start at 1.
  uint32_t arg = 1;
  if (parsed.is_entry) {
    // The kernel's parameters: one pointer per parameter, to its bytes.
    llvm::Value* array = function->getArg(1);
    for (size_t i = 0; i < parsed.params.size(); ++i) {
      auto* slot = builder.CreateConstInBoundsGEP1_64(builder.getPtrTy(), array, i);
      own_params_[parsed.params[i].name] = builder.CreateLoad(builder.getPtrTy(), slot, parsed.params[i].name);
    }
  } else {
    // Return buffers come first, then parameters, each as a pointer to its bytes; a call has to
    // pass its arguments in this order.
    for (const auto& list : {&parsed.returns, &parsed.params}) {
      for (const auto& p : *list) {
        if (p.space != Space::param) refuse_unsupported(p.line, ".reg parameters of functions are not supported");
        own_params_[p.name] = function->getArg(arg++);
      }
    }
  }
  // With no current instruction, a fault during frame setup is reported at the function's own
  // line.
  current_ = nullptr;
  set_up_frame();
  auto* body = llvm::BasicBlock::Create(context(), "body", function);
  auto* entry_end = builder.CreateBr(body);
  // From here on entry_builder_ inserts just before the entry's final branch, so slots initialised
  // while the body is lowered are ready before it starts.
  entry_builder_.SetInsertPoint(entry_end);
  collect_labels();
  builder.SetInsertPoint(body);
  for (const auto& s : parsed.body) lower_statement(s, table);
  // A body that runs off its end without a return gets one here, which also releases the frame.
  if (!builder.GetInsertBlock()->getTerminator()) {
    current_ = nullptr;
    emit_return();
  }
}

void FunctionLowering::lower_statement(const Statement& s, const LowererTable& table) {
  switch (s.kind) {
    case Statement::Kind::scope_begin:
      scopes_.emplace_back();
      return;
    case Statement::Kind::scope_end:
      // Only the names go out of scope; their slots stay in the entry block until the function
      // returns.
      scopes_.pop_back();
      return;
    case Statement::Kind::declaration:
      declare(s.declaration);
      return;
    case Statement::Kind::label: {
      llvm::BasicBlock* target = labels_.at(s.label);
      // Falling into a label needs an explicit branch in LLVM, unless the block has already ended
      // with a jump or return.
      if (!builder.GetInsertBlock()->getTerminator()) builder.CreateBr(target);
      builder.SetInsertPoint(target);
      return;
    }
    case Statement::Kind::instruction:
      lower_instruction(s.instruction, table);
      return;
  }
}

void FunctionLowering::at_line(uint32_t line) {
  builder.SetCurrentDebugLocation(llvm::DILocation::get(context(), line, 0, function->getSubprogram()));
}

void FunctionLowering::lower_instruction(const Instruction& in, const LowererTable& table) {
  // Set before anything else, because the operand helpers and fault_line take their line numbers
  // from it.
  current_ = &in;
  at_line(fault_line());
  auto found = table.find(in.opcode);
  if (found == table.end()) {
    // Separates a real PTX instruction without a lowering from a word that is no PTX opcode; the
    // two carry different error kinds.
    if (is_ptx_opcode(in.opcode)) refuse_unsupported(in.line, "unsupported instruction " + quoted(in.opcode));
    refuse_invalid(in.line, "unknown instruction " + quoted(in.opcode));
  }
  llvm::BasicBlock* go_on = nullptr;
  if (!in.guard.empty()) {
    Operand guard;
    guard.name = in.guard;
    guard.negated = in.guard_negated;
    llvm::Value* condition = read(guard, PtxType{PtxType::Kind::predicate, 1});
    // The guard becomes a branch around the instruction. When it is false no store runs, so the
    // destination keeps its old value, as PTX predication requires; read applies the negation of
    // @!p.
    auto* then = llvm::BasicBlock::Create(context(), "guarded", function);
    go_on = llvm::BasicBlock::Create(context(), "unguarded", function);
    builder.CreateCondBr(condition, then, go_on);
    builder.SetInsertPoint(then);
  }
  found->second(*this, in);
  if (go_on) {
    // A guarded jump or return has already ended its block, so no second terminator is added.
    // Lowering goes on in go_on, which the false edge of the guard still reaches.
    if (!builder.GetInsertBlock()->getTerminator()) builder.CreateBr(go_on);
    builder.SetInsertPoint(go_on);
  }
}

}  // namespace ptx
