/*
 * Turns a parsed module into LLVM IR in stages that build on each other: runtime functions are
 * declared, variables get addresses or offsets, functions get their LLVM declarations, and only
 * then are bodies lowered, so a body can refer to any of them. The stages share one
 * ModuleLowering. A last pass follows the names in operands from each kernel to find its .shared
 * and .local sizes and whether it uses barriers. The resulting plans point into the parsed module,
 * which must outlive them.
 */
#include "module_lowering.hpp"

#include <functional>
#include <set>
#include <unordered_set>

#include <llvm/IR/DIBuilder.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include "lowering.hpp"

namespace ptx {
namespace {

// `align` must not be zero but need not be a power of two: align_up(5, 4) is 8.
uint64_t align_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

// A recursive call chain's .local frames get this much.
constexpr uint64_t recursive_local_bytes = 64 * 1024;

// Built on the first call and then shared by all modules; C++ makes the initialisation of a local
// static thread-safe.
const LowererTable& lowerers() {
  static const LowererTable table = [] {
    LowererTable t;
    add_integer_lowerers(t);
    add_float_lowerers(t);
    add_convert_lowerers(t);
    add_compare_lowerers(t);
    add_memory_lowerers(t);
    add_control_lowerers(t);
    return t;
  }();
  return table;
}

// Multiplies in 64 bits. Three elements of a 4-wide vector of a 4-byte type take 4 * 4 * 3 = 48
// bytes; an array without a count takes 0.
uint64_t variable_bytes(const Variable& v) {
  return uint64_t{type_bytes(v.type)} * v.vector * (v.array ? v.count.value_or(0) : 1);
}
// Without an explicit alignment the whole vector's size is used, 16 for four 4-byte components.
// The floor of 1 keeps align_up from dividing by zero.
uint64_t variable_align(const Variable& v) {
  return v.align ? v.align : std::max<uint64_t>(1, type_bytes(v.type) * v.vector);
}

void names_in(const Operand& o, std::vector<std::string>& out) {
  if (!o.name.empty()) out.push_back(o.name);
  for (const auto& e : o.elements) names_in(e, out);
}

// What the module-level analysis needs of one function.
struct FunctionFacts {
  std::set<std::string> callees;
  std::set<std::string> names;  // every name an operand uses
  bool barrier = false;
  bool indirect_call = false;
};

FunctionFacts facts_of(const Function& f, const std::unordered_set<std::string>& function_names) {
  FunctionFacts facts;
  for (const auto& s : f.body) {
    if (s.kind != Statement::Kind::instruction) continue;
    const Instruction& in = s.instruction;
    std::vector<std::string> names;
    for (const auto& o : in.operands) names_in(o, names);
    for (auto& n : names) {
      // Has to come before the next line, which moves `n` away.
      if (function_names.count(n)) facts.callees.insert(n);  // calls and taken addresses alike
      facts.names.insert(std::move(n));
    }
    if (in.opcode == "bar" || in.opcode == "barrier") facts.barrier = true;
    // A register among the call's top-level operands marks it as indirect, as `callees` cannot
    // then name its target.
    if (in.opcode == "call") {
      for (const auto& o : in.operands)
        if (o.kind == Operand::Kind::reg && !function_names.count(o.name) && o.name.starts_with("%")) facts.indirect_call = true;
    }
  }
  return facts;
}

// Line tables only, of DWARF 4 (whose line table needs no other section):
// what maps an address of the compiled code back to its PTX line.
llvm::DISubprogram* describe_function(llvm::DIBuilder& debug, llvm::DIFile* file, const Function& f,
                                      const std::string& symbol) {
  return debug.createFunction(file, f.name, symbol, file, f.line,
                              debug.createSubroutineType(debug.getOrCreateTypeArray({})), f.line,
                              llvm::DINode::FlagZero,
                              llvm::DISubprogram::SPFlagDefinition | llvm::DISubprogram::SPFlagOptimized);
}

}  // namespace

LoweredModule lower_module(const ParsedModule& parsed, const ModuleMemory& memory, llvm::LLVMContext& context) {
  LoweredModule out;
  out.module = std::make_unique<llvm::Module>("ptx", context);
  llvm::Module& m = *out.module;
  ModuleLowering ml{context, m, {}, {}, {}, nullptr, nullptr, nullptr, {}};
  auto* ptr = llvm::PointerType::getUnqual(context);
  auto* i32 = llvm::Type::getInt32Ty(context);
  auto* i64 = llvm::Type::getInt64Ty(context);
  auto* void_type = llvm::Type::getVoidTy(context);
  ml.fault = llvm::Function::Create(llvm::FunctionType::get(void_type, {ptr, i32, i32, i64}, false),
                                    llvm::GlobalValue::ExternalLinkage, "ptx_runtime_fault", m);
  // Lets the optimiser drop whatever follows a fault call and keep the fault path out of the hot
  // code.
  ml.fault->setDoesNotReturn();
  ml.fault->addFnAttr(llvm::Attribute::Cold);
  ml.barrier = llvm::Function::Create(llvm::FunctionType::get(i32, {ptr, i32, i32, i32, i32, i32, i32}, false),
                                      llvm::GlobalValue::ExternalLinkage, "ptx_runtime_barrier", m);
  ml.globaltimer = llvm::Function::Create(llvm::FunctionType::get(i64, {}, false), llvm::GlobalValue::ExternalLinkage,
                                          "ptx_runtime_globaltimer", m);

  // Variables: .global/.const where the module's memory holds them, .shared
  // at offsets of one layout for the whole module.
  for (const auto& v : memory.variables())
    ml.variables[v.name] = VariablePlace{v.space, reinterpret_cast<uint64_t>(v.address), v.bytes, false};
  // End of the layout so far. It runs on through the module's variables and then those declared in
  // functions, so no two sized variables overlap: after 4 bytes at offset 0, an 8-byte variable
  // goes to align_up(4, 8) = 8 and the end becomes 16.
  uint64_t shared_end = 0;
  std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> module_shared;  // name -> [offset, end)
  for (const auto& v : parsed.variables) {
    if (v.space != Space::shared) continue;
    if (ml.variables.count(v.name)) refuse_invalid(v.line, "variable '" + v.name + "' declared twice");
    // These take no room in the static layout; their offset 0 counts from the start of the dynamic
    // memory.
    if (v.is_extern || v.unsized) {
      ml.variables[v.name] = VariablePlace{Space::shared, 0, 0, true};
      continue;
    }
    uint64_t offset = align_up(shared_end, variable_align(v));
    shared_end = offset + variable_bytes(v);
    ml.variables[v.name] = VariablePlace{Space::shared, offset, variable_bytes(v), false};
    module_shared[v.name] = {offset, shared_end};
  }
  // For each function, where its last own .shared variable ends. Keyed by address, so `parsed`
  // must not be copied or moved meanwhile.
  std::unordered_map<const Function*, uint64_t> own_shared_end;
  for (const auto& f : parsed.functions) {
    for (const auto& s : f.body) {
      if (s.kind != Statement::Kind::declaration || s.declaration.space != Space::shared) continue;
      const Variable& v = s.declaration;
      if (v.is_extern || v.unsized) {
        // Keyed by the declaration itself, so variables of the same name in two functions stay
        // apart.
        ml.function_shared[&v] = VariablePlace{Space::shared, 0, 0, true};
        continue;
      }
      uint64_t offset = align_up(shared_end, variable_align(v));
      shared_end = offset + variable_bytes(v);
      ml.function_shared[&v] = VariablePlace{Space::shared, offset, variable_bytes(v), false};
      own_shared_end[&f] = std::max(own_shared_end[&f], shared_end);
    }
  }

  // Functions: declare all first, so that calls may come before bodies.
  std::unordered_set<std::string> function_names;
  std::unordered_set<std::string> in_initializers;  // their code must be visible to the JIT's lookup
  for (const auto& slot : memory.function_addresses()) in_initializers.insert(slot.function);
  for (const auto& f : parsed.functions) {
    if (ml.variables.count(f.name)) refuse_invalid(f.line, "'" + f.name + "' names a variable and a function");
    auto existing = ml.functions.find(f.name);
    if (existing != ml.functions.end()) {
      // A prototype and then the definition.
      if (existing->second.parsed->has_body && f.has_body) refuse_invalid(f.line, "function '" + f.name + "' defined twice");
      // Only the parsed side changes to the one with the body; the LLVM function created for the
      // prototype stays. A prototype after the definition changes nothing.
      if (f.has_body) existing->second.parsed = &f;
      continue;
    }
    // The thread context comes first. A kernel then takes one pointer to its parameter array; a
    // .func takes one pointer per return value and then one per parameter, so one return and two
    // parameters make four pointers in all.
    std::vector<llvm::Type*> params{ptr};
    if (f.is_entry) params.push_back(ptr);
    else params.insert(params.end(), f.returns.size() + f.params.size(), ptr);
    auto* type = llvm::FunctionType::get(void_type, params, false);
    std::string symbol = (f.is_entry ? "ptx.kernel." : "ptx.func.") + f.name;
    // Internal linkage leaves LLVM free to inline a .func and drop it, so only functions that must
    // be found by symbol are external.
    auto* fn = llvm::Function::Create(type, f.is_entry || in_initializers.count(f.name) ? llvm::GlobalValue::ExternalLinkage
                                                                            : llvm::GlobalValue::InternalLinkage,
                                      symbol, m);
    fn->addFnAttr(llvm::Attribute::NoUnwind);
    ml.functions[f.name] = CalleeInfo{fn, &f};
    function_names.insert(f.name);
  }
  for (auto& [name, info] : ml.functions) {
    if (info.parsed->has_body) continue;
    // An external function nothing defines: taking its address is fine,
    // calling it is refused at the call.
    auto* block = llvm::BasicBlock::Create(context, "entry", info.function);
    llvm::IRBuilder<> b(block);
    b.CreateIntrinsic(llvm::Intrinsic::trap, {}, {});
    b.CreateUnreachable();
  }
  // LLVM discards debug info from a module that lacks this flag or carries another version.
  m.addModuleFlag(llvm::Module::Warning, "Debug Info Version", llvm::DEBUG_METADATA_VERSION);
  m.addModuleFlag(llvm::Module::Warning, "Dwarf Version", 4);
  llvm::DIBuilder debug(m);
  llvm::DIFile* file = debug.createFile("module.ptx", ".");
  debug.createCompileUnit(llvm::dwarf::DW_LANG_C, file, "ptx_translator", true, "", 0, "",
                          llvm::DICompileUnit::LineTablesOnly);
  for (const auto& [name, info] : ml.functions) {
    if (!info.parsed->has_body) continue;
    // LLVM's line locations need a scope, so the subprogram is attached before the body is
    // lowered.
    info.function->setSubprogram(describe_function(debug, file, *info.parsed, info.function->getName().str()));
    FunctionLowering lowering(ml, *info.parsed, info.function);
    lowering.run(lowerers());
  }
  // Completes the debug metadata, which has to happen before the module is verified.
  debug.finalize();

  // What each kernel reaches through its calls.
  std::unordered_map<std::string, FunctionFacts> facts;
  // Set for the whole module: one indirect call anywhere affects every kernel's plan.
  bool any_indirect = false;
  for (const auto& [name, info] : ml.functions) {
    facts[name] = facts_of(*info.parsed, function_names);
    any_indirect = any_indirect || facts[name].indirect_call;
  }
  for (const auto& f : parsed.functions) {
    // Leaves out prototypes, so a kernel gets one plan, made from its definition.
    if (!f.is_entry || !f.has_body || ml.functions.at(f.name).parsed != &f) continue;
    KernelPlan plan;
    plan.parsed = &f;
    plan.thread_function = ml.functions.at(f.name).function->getName().str();
    std::set<std::string> reached;
    bool recursive = false;
    // Bytes of .local that `name` and its deepest call chain need. Sibling calls reuse the same
    // space, so the maximum counts and not the sum: a 32-byte frame calling functions of 16 and 48
    // bytes needs 32 + 48 = 80. `path` holds the chain being walked, `reached` every function met.
    std::function<uint64_t(const std::string&, std::set<std::string>&)> local_need =
        [&](const std::string& name, std::set<std::string>& path) -> uint64_t {
      const CalleeInfo& info = ml.functions.at(name);
      reached.insert(name);
      // A name already on the chain means recursion. Its depth is unknown, so the walk stops here
      // and the minimum applied below covers it.
      if (!path.insert(name).second) {
        recursive = true;
        return 0;
      }
      uint64_t deepest = 0;
      for (const auto& callee : facts.at(name).callees) deepest = std::max(deepest, local_need(callee, path));
      // Taken off again so that a function called from two branches is not mistaken for recursion.
      path.erase(name);
      return local_frame_bytes(*info.parsed) + deepest;
    };
    std::set<std::string> path;
    plan.local_bytes = local_need(f.name, path);
    // An indirect call could land in any function, so all of them count as reached, and as
    // possibly recursive.
    if (any_indirect) {
      for (const auto& n : function_names) reached.insert(n);
      recursive = true;
    }
    // A minimum, not a replacement: a need of 100 bytes becomes 65536, while 70000 stays.
    if (recursive) plan.local_bytes = std::max(plan.local_bytes, recursive_local_bytes);
    for (const auto& name : reached) {
      const FunctionFacts& ff = facts.at(name);
      plan.uses_barriers = plan.uses_barriers || ff.barrier;
      auto own = own_shared_end.find(ml.functions.at(name).parsed);
      // The size is the highest end offset in use, not a sum, because offsets are fixed for the
      // whole module. A kernel that uses only a variable at [8, 16) still needs 16 bytes.
      if (own != own_shared_end.end()) plan.static_shared_bytes = std::max(plan.static_shared_bytes, own->second);
      for (const auto& n : ff.names) {
        auto shared = module_shared.find(n);
        if (shared != module_shared.end()) plan.static_shared_bytes = std::max(plan.static_shared_bytes, shared->second.second);
      }
    }
    out.kernels.push_back(plan);
  }
  for (const auto& [name, info] : ml.functions) out.function_symbols[name] = info.function->getName().str();

  std::string problems;
  llvm::raw_string_ostream stream(problems);
  // verifyModule returns true when the module is broken. That is an internal error, hence
  // logic_error and not a refusal of the input.
  if (llvm::verifyModule(m, &stream)) throw std::logic_error("the translated module is not valid IR: " + problems);
  return out;
}

}  // namespace ptx
