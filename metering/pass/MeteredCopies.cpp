/*
 * Gives instrumented functions that the linker could merge with same-named copies a name of their
 * own. Functions are renamed first and collected in a set, which then decides which aliases and
 * vtables follow. Uses inside the module refer to the objects, not to their names, so they need no
 * rewriting.
 */
#include "MeteredCopies.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Comdat.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalAlias.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

namespace metering {

namespace {

// Plain weak is left out: another unit may replace such a definition with a different one.
bool is_mergeable(const llvm::GlobalValue& value) {
  return value.hasLinkOnceLinkage() || value.hasWeakODRLinkage();
}

// A mergeable definition that other units may hold an unmetered copy of.
void rename_apart(llvm::Module& module, llvm::GlobalObject& object) {
  // Copied, since setName() invalidates what getName() points to.
  const std::string name = object.getName().str();
  if (llvm::Comdat* comdat = object.getComdat()) {
    // Objects that shared a comdat meet again in the same new one.
    llvm::Comdat* own = module.getOrInsertComdat((comdat->getName() + kMeteredSuffix).str());
    own->setSelectionKind(comdat->getSelectionKind());
    object.setComdat(own);
  }
  object.setName(name + kMeteredSuffix);
  object.setVisibility(llvm::GlobalValue::HiddenVisibility);
  object.setDSOLocal(true);
}

// Searches nested constants, such as the arrays in a vtable's initialiser. A constant seen before
// can answer false, because a hit ends the whole search. Other globals are not entered.
bool refers_to(const llvm::Constant* constant, const llvm::SmallPtrSetImpl<const llvm::Function*>& targets,
               llvm::SmallPtrSetImpl<const llvm::Constant*>& seen) {
  if (!seen.insert(constant).second) return false;
  if (const auto* function = llvm::dyn_cast<llvm::Function>(constant)) return targets.contains(function);
  if (llvm::isa<llvm::GlobalValue>(constant)) return false;
  for (const llvm::Use& operand : constant->operands()) {
    if (const auto* inner = llvm::dyn_cast<llvm::Constant>(operand.get())) {
      if (refers_to(inner, targets, seen)) return true;
    }
  }
  return false;
}

}  // namespace

void separate_metered_copies(llvm::Module& module, llvm::ArrayRef<llvm::Function*> instrumented) {
  llvm::SmallPtrSet<const llvm::Function*, 32> renamed;
  for (llvm::Function* function : instrumented) {
    if (!is_mergeable(*function)) continue;
    const std::string old_name = function->getName().str();
    // A weak_odr "f" becomes a hidden "f.metered" plus an alias "f", created after the rename so
    // that the name is free.
    const bool keep_old_name = function->hasWeakODRLinkage() &&
                               function->getVisibility() == llvm::GlobalValue::DefaultVisibility;
    rename_apart(module, *function);
    if (keep_old_name) {
      auto* alias = llvm::GlobalAlias::create(llvm::GlobalValue::WeakODRLinkage, old_name, function);
      alias->setVisibility(llvm::GlobalValue::DefaultVisibility);
    }
    renamed.insert(function);
  }
  if (renamed.empty()) return;

  // Constructor and destructor variants are often aliases of one body.
  for (llvm::GlobalAlias& alias : module.aliases()) {
    const auto* target = llvm::dyn_cast<llvm::Function>(alias.getAliaseeObject());
    // The linkonce test also passes over the weak_odr aliases made above, which must keep the old
    // names.
    if (target != nullptr && renamed.contains(target) && alias.hasLinkOnceLinkage()) {
      const std::string name = alias.getName().str();
      alias.setName(name + kMeteredSuffix);
      alias.setVisibility(llvm::GlobalValue::HiddenVisibility);
      alias.setDSOLocal(true);
    }
  }

  // Inline virtual functions are reached through the vtable: objects built by
  // metered code dispatch to the metered copies.
  for (llvm::GlobalVariable& variable : module.globals()) {
    // In the Itanium C++ ABI a vtable's mangled name starts with "_ZTV".
    if (!is_mergeable(variable) || !variable.hasInitializer() || !variable.getName().starts_with("_ZTV")) continue;
    llvm::SmallPtrSet<const llvm::Constant*, 32> seen;
    if (refers_to(variable.getInitializer(), renamed, seen)) rename_apart(module, variable);
  }
}

}  // namespace metering
