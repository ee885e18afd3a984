// Keeps metered copies of inline and template code apart from unmetered
// copies of the same functions, so that the linker's choice between them
// (and with it the fuel) does not depend on link order.
#pragma once

#include <llvm/ADT/ArrayRef.h>

namespace llvm {
class Function;
class Module;
}

namespace metering {

inline constexpr const char* kMeteredSuffix = ".metered";

// Renames every given linkonce/weak_odr function (and aliases and vtables
// that belong to it) to "<name>.metered" in a comdat of its own, hidden.
// weak_odr functions keep their old name as an alias, since other units may
// rely on that explicit instantiation.
void separate_metered_copies(llvm::Module& module, llvm::ArrayRef<llvm::Function*> instrumented);

}  // namespace metering
