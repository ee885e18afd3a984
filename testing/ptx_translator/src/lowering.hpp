// Lowering of a parsed module to LLVM IR: the state one function's lowering
// works on (registers, scopes, labels, the thread context) and the helpers
// every instruction family uses to read operands, write results and compute
// checked addresses. Each family (lower_*.cpp) registers its opcodes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "ast.hpp"
#include "ptx_type.hpp"
#include "syntax_error.hpp"

namespace ptx {

// Where a module-scope or function-scope variable lives.
struct VariablePlace {
  Space space = Space::global;
  uint64_t address = 0;    // .global/.const: host address; .shared: window offset; .local: frame offset
  uint64_t bytes = 0;
  bool dynamic_shared = false;  // .extern .shared: starts where the launch's dynamic memory does
};

struct CalleeInfo {
  llvm::Function* function = nullptr;
  const Function* parsed = nullptr;
};

// What all functions of a module share while they are lowered.
struct ModuleLowering {
  llvm::LLVMContext& context;
  llvm::Module& module;
  std::unordered_map<std::string, VariablePlace> variables;  // module scope
  std::unordered_map<const Variable*, VariablePlace> function_shared;  // .shared declared inside functions
  std::unordered_map<std::string, CalleeInfo> functions;
  llvm::Function* fault = nullptr;
  llvm::Function* barrier = nullptr;
  llvm::Function* globaltimer = nullptr;
  std::map<std::string, llvm::Function*> helpers;  // rounding-mode helpers, by name
};

struct Register {
  llvm::AllocaInst* slot = nullptr;
  uint32_t bits = 0;  // 1 for predicates
  bool pred = false;
};

class FunctionLowering;
using Lowerer = std::function<void(FunctionLowering&, const Instruction&)>;
using LowererTable = std::unordered_map<std::string, Lowerer>;

void add_integer_lowerers(LowererTable& table);
void add_float_lowerers(LowererTable& table);
void add_convert_lowerers(LowererTable& table);
void add_compare_lowerers(LowererTable& table);
void add_memory_lowerers(LowererTable& table);
void add_control_lowerers(LowererTable& table);

// The result of a checked address computation: the host pointer to access.
struct Access {
  llvm::Value* pointer = nullptr;
};

class FunctionLowering {
 public:
  FunctionLowering(ModuleLowering& module, const Function& parsed, llvm::Function* function);

  // Lowers the whole body. Throws Refusal.
  void run(const LowererTable& table);

  // ---- state that lowerers use
  ModuleLowering& module;
  const Function& parsed;
  llvm::Function* function;
  llvm::IRBuilder<> builder;
  llvm::LLVMContext& context() { return module.context; }
  const Instruction& current() const { return *current_; }
  // The line a fault names: the instruction's .loc line where one is in
  // force, else its PTX line (the directive's outside instructions).
  uint32_t fault_line() const;

  // ---- operands
  // Reads an operand as a value of `type` (float types as float/double).
  // `wider_register_ok`: ld/st/cvt's rule that a wider source register is
  // truncated to the type.
  llvm::Value* read(const Operand& operand, PtxType type, bool wider_register_ok = false);
  // Writes `value` (of `type`) to a destination register; `widen`: ld/cvt's
  // rule that a wider destination is extended by the type's signedness.
  void write(const Operand& operand, llvm::Value* value, PtxType type, bool widen = false);
  const Register& reg(const Operand& operand);
  const Register* find_register(const std::string& name);
  bool is_register(const Operand& operand) { return operand.kind == Operand::Kind::reg && find_register(operand.name); }

  // The address of a variable or function name in mov/cvta, as i64: a host
  // address for .global/.const/.param and functions, a window offset for
  // .shared/.local. Empty when the name is none of those.
  llvm::Value* symbol_address(const std::string& name, Space* space);

  // The checked host pointer of a memory operand of an access of `bytes` in
  // `space`: faults when misaligned or outside the .shared/.local window.
  Access address(const Operand& operand, Space space, uint32_t bytes);
  // Window offset -> host pointer for .shared and .local, with the range check.
  llvm::Value* window_pointer(llvm::Value* offset, Space space, uint32_t bytes);
  void check_alignment(llvm::Value* address_bits, uint32_t bytes);

  llvm::Value* context_field(size_t offset, llvm::Type* type);
  llvm::Value* context_pointer(size_t offset);
  void store_context_field(size_t offset, llvm::Value* value);
  llvm::Value* thread_context() { return function->getArg(0); }

  // Emits a call of the fault handler when `condition` holds.
  void fault_if(llvm::Value* condition, uint32_t kind, llvm::Value* address);

  // Control flow.
  llvm::BasicBlock* label_block(const std::string& name);
  void start_dead_block();  // after a terminator
  void emit_return();       // pops the .local frame and returns
  bool is_entry() const { return parsed.is_entry; }

  // Parameters of the function and of call sequences: a pointer to the bytes.
  llvm::Value* param_pointer(const std::string& name);
  // .param variables declared in the current scopes, for calls.
  llvm::Value* find_call_param(const std::string& name);

  llvm::Type* ir_type(PtxType type);
  llvm::Constant* canonical_nan32();

 private:
  void declare(const Variable& variable);
  void declare_registers(const Variable& variable);
  void lower_statement(const Statement& statement, const LowererTable& table);
  void lower_instruction(const Instruction& in, const LowererTable& table);
  // What the code emitted from here on is attributed to.
  void at_line(uint32_t line);
  void collect_labels();
  void set_up_frame();
  llvm::Value* special_register(const std::string& name, PtxType type);
  llvm::AllocaInst* entry_alloca(llvm::Type* type, uint64_t bytes, uint32_t align, const std::string& name);

  struct Range {
    std::string prefix;
    uint32_t count = 0;
    uint32_t bits = 0;
    bool pred = false;
  };
  struct Scope {
    std::unordered_map<std::string, Register> registers;
    std::vector<Range> ranges;
    std::unordered_map<std::string, VariablePlace> locals;  // .local and .shared declared here
    std::unordered_map<std::string, llvm::Value*> params;   // call-sequence .param buffers
  };
  std::vector<Scope> scopes_;
  llvm::BasicBlock* entry_block_ = nullptr;
  llvm::IRBuilder<> entry_builder_;
  std::unordered_map<std::string, llvm::BasicBlock*> labels_;
  std::unordered_map<std::string, llvm::Value*> own_params_;  // the function's parameters and returns
  std::unordered_map<const Variable*, uint64_t> local_offsets_;
  llvm::Value* frame_base_ = nullptr;  // i64 window offset of this call's .local frame
  uint64_t frame_bytes_ = 0;
  const Instruction* current_ = nullptr;
};

// Checks shared by the instruction families.
std::string quoted(std::string_view text);
// The instruction's one type qualifier (refuses none or several).
PtxType sole_type(const Instruction& in);
void expect_operands(const Instruction& in, size_t count);
// Refuses qualifiers outside `allowed` (types are always allowed).
void allow_only(const Instruction& in, std::initializer_list<std::string_view> allowed);
bool has_any(const Instruction& in, std::initializer_list<std::string_view> qualifiers);

// Bytes of the .local frame that a function's own declarations need.
uint64_t local_frame_bytes(const Function& function);

}  // namespace ptx
