/*
 * Declares the runtime's variables and functions in a module being metered, and checks beforehand
 * that the module does not use their names for something else. The check has to run first: the
 * declaring functions take over an existing symbol of the same name and cast it to the kind they
 * expect. Both sides draw function types from one table, so what is checked is also what is
 * declared. Each declaring function can be called repeatedly, as it finds the symbol again and
 * sets the same properties.
 */
#include "RuntimeSymbols.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

namespace metering {

namespace {

// The runtime's prototypes, as the woven code calls them or the heap
// accounting reads their arguments.
llvm::FunctionType* runtime_function_type(llvm::LLVMContext& context, llvm::StringRef name) {
  auto* i64 = llvm::Type::getInt64Ty(context);
  auto* ptr = llvm::PointerType::getUnqual(context);
  auto* void_type = llvm::Type::getVoidTy(context);
  if (name == kCommit) return llvm::FunctionType::get(void_type, false);
  if (name == kEnterContext) return llvm::FunctionType::get(ptr, {ptr, ptr}, false);
  if (name == kHeapAlloc) return llvm::FunctionType::get(ptr, {i64, i64}, false);
  if (name == kHeapRealloc) return llvm::FunctionType::get(ptr, {ptr, i64, i64, i64}, false);
  // Reached by elimination, so a function added to the runtime needs its own test above or it
  // silently gets this type.
  return llvm::FunctionType::get(void_type, {ptr, i64, i64}, false);  // __heap_free
}

std::string describe(const llvm::Type& type) {
  std::string text;
  llvm::raw_string_ostream out(text);
  type.print(out);
  return text;
}

std::string conflict(llvm::StringRef name, const std::string& found, const std::string& expected) {
  // The concatenation only refers to its pieces, so it is turned into a string within the same
  // expression.
  return ("metering: the module declares '" + name + "' as " + found + ", but the metering runtime defines it as " +
          expected)
      .str();
}

// An absent name is no conflict, because the pass can then declare it. Only the kind of symbol and
// its value type are compared; pending_value and current_context set the thread-local mode
// themselves.
std::optional<std::string> check_variable(const llvm::Module& module, llvm::StringRef name, llvm::Type* type) {
  const llvm::GlobalValue* existing = module.getNamedValue(name);
  if (existing == nullptr) return std::nullopt;
  // Gives "an i64 variable" or "a pointer variable", to read on from "defines it as".
  const std::string expected = (type->isPointerTy() ? "a pointer" : "an " + describe(*type)) + " variable";
  const auto* variable = llvm::dyn_cast<llvm::GlobalVariable>(existing);
  if (variable == nullptr) {
    return conflict(name, llvm::isa<llvm::Function>(existing) ? "a function" : "an alias", expected);
  }
  // LLVM keeps one object per type in a context, so comparing pointers compares types. This holds
  // because the expected type is made in the module's own context.
  if (variable->getValueType() != type) {
    return conflict(name, "a variable of type " + describe(*variable->getValueType()), expected);
  }
  return std::nullopt;
}

std::optional<std::string> check_function(const llvm::Module& module, llvm::StringRef name) {
  const llvm::GlobalValue* existing = module.getNamedValue(name);
  if (existing == nullptr) return std::nullopt;
  const llvm::FunctionType* expected_type = runtime_function_type(module.getContext(), name);
  const std::string expected = "a function of type " + describe(*expected_type);
  const auto* function = llvm::dyn_cast<llvm::Function>(existing);
  if (function == nullptr) return conflict(name, "a variable", expected);
  // The whole signature must match. A commit function declared to return i32 is reported as "a
  // function of type i32 ()" against the expected "a function of type void ()".
  if (function->getFunctionType() != expected_type) {
    return conflict(name, "a function of type " + describe(*function->getFunctionType()), expected);
  }
  return std::nullopt;
}

// Finds the variable or adds an external declaration without an initialiser. The cast holds for
// names that passed check_variable.
llvm::GlobalVariable* i64_variable(llvm::Module& module, llvm::StringRef name) {
  return llvm::cast<llvm::GlobalVariable>(module.getOrInsertGlobal(name, llvm::Type::getInt64Ty(module.getContext())));
}

}  // namespace

// Returns the first conflict only, variables before functions, so a module with several shows them
// one at a time. The profiling names are checked in every build, whether or not the profile option
// is set.
std::optional<std::string> find_runtime_name_conflict(const llvm::Module& module) {
  llvm::Type* i64 = llvm::Type::getInt64Ty(module.getContext());
  for (llvm::StringRef name : {kPendingFuel, kPendingSignature, kCurrentMemory, kTotalMemory, kPeakMemory}) {
    if (auto message = check_variable(module, name, i64)) return message;
  }
  if (auto message = check_variable(module, kCurrentContext, llvm::PointerType::getUnqual(module.getContext()))) {
    return message;
  }
  for (llvm::StringRef name : {kCommit, kHeapAlloc, kHeapRealloc, kHeapFree, kEnterContext}) {
    if (auto message = check_function(module, name)) return message;
  }
  return std::nullopt;
}

// The weaver asks only for the fuel by name and reaches the signature at a fixed offset from it,
// so the runtime's layout of the two is part of this contract.
llvm::GlobalVariable* pending_value(llvm::Module& module, llvm::StringRef name) {
  llvm::GlobalVariable* variable = i64_variable(module, name);
  // Defined hidden in the runtime linked into the same library. Initial-exec:
  // one thread-pointer-relative access, no call. The dynamic models cost
  // json parsing a quarter more instructions (one loader call per function
  // that writes out); a host that loads more copies than static TLS holds
  // raises glibc's reserve instead (glibc.rtld.optional_static_tls).
  variable->setVisibility(llvm::GlobalValue::HiddenVisibility);
  variable->setDSOLocal(true);
  // A newly inserted global is an ordinary one; this makes it thread-local, which the weaver's
  // CreateThreadLocalAddress requires.
  variable->setThreadLocalMode(llvm::GlobalValue::InitialExecTLSModel);
  return variable;
}

// Linkage, visibility and thread-local mode stay as found, or at LLVM's defaults for a new
// declaration.
llvm::GlobalVariable* heap_counter(llvm::Module& module, llvm::StringRef name) { return i64_variable(module, name); }

llvm::FunctionCallee commit_function(llvm::Module& module) {
  llvm::FunctionCallee commit =
      module.getOrInsertFunction(kCommit, runtime_function_type(module.getContext(), kCommit));
  // The weaver inserts commits as plain calls with no unwind edge, so the optimiser and code
  // generator are told that none is needed.
  llvm::cast<llvm::Function>(commit.getCallee())->addFnAttr(llvm::Attribute::NoUnwind);
  return commit;
}

llvm::GlobalVariable* current_context(llvm::Module& module) {
  auto* variable = llvm::cast<llvm::GlobalVariable>(
      module.getOrInsertGlobal(kCurrentContext, llvm::PointerType::getUnqual(module.getContext())));
  // Defined hidden in the profile runtime of the same library; initial-exec
  // for the reason the pending values are.
  variable->setVisibility(llvm::GlobalValue::HiddenVisibility);
  variable->setDSOLocal(true);
  variable->setThreadLocalMode(llvm::GlobalValue::InitialExecTLSModel);
  return variable;
}

// Hidden and dso_local, unlike the commit function, so the call can go straight to a definition in
// the same library.
llvm::FunctionCallee enter_context_function(llvm::Module& module) {
  llvm::FunctionCallee slow =
      module.getOrInsertFunction(kEnterContext, runtime_function_type(module.getContext(), kEnterContext));
  auto* function = llvm::cast<llvm::Function>(slow.getCallee());
  function->setVisibility(llvm::GlobalValue::HiddenVisibility);
  function->setDSOLocal(true);
  function->addFnAttr(llvm::Attribute::NoUnwind);
  return slow;
}

}  // namespace metering
