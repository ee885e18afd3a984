// The names the woven code shares with the metering runtime. A module may
// already use one of them (a declaration of its own, a function of that
// name); the pass then refuses the module instead of writing through a
// global of another size or binding to a renamed copy.
#pragma once

#include <optional>
#include <string>

#include <llvm/ADT/StringRef.h>

namespace llvm {
class FunctionCallee;
class GlobalVariable;
class Module;
}

namespace metering {

inline constexpr llvm::StringLiteral kPendingFuel = "__thread_local_fuel_used";
inline constexpr llvm::StringLiteral kPendingSignature = "__thread_local_runtime_signature";
inline constexpr llvm::StringLiteral kCurrentMemory = "__curr_memory_usage";
inline constexpr llvm::StringLiteral kTotalMemory = "__total_memory_usage";
inline constexpr llvm::StringLiteral kPeakMemory = "__max_memory_usage";
inline constexpr llvm::StringLiteral kCommit = "__commit_tls";
inline constexpr llvm::StringLiteral kHeapAlloc = "__heap_alloc";
inline constexpr llvm::StringLiteral kHeapRealloc = "__heap_realloc";
inline constexpr llvm::StringLiteral kHeapFree = "__heap_free";
// The profiling build's: the calling thread's current calling context, and
// the runtime function that finds or makes a callee's context.
inline constexpr llvm::StringLiteral kCurrentContext = "__metering_profile_current";
inline constexpr llvm::StringLiteral kEnterContext = "__metering_profile_enter";

// A message naming the first of the names above that the module already
// uses in another form than the runtime's; none when every use fits.
std::optional<std::string> find_runtime_name_conflict(const llvm::Module& module);

// The declarations the woven code refers to, added when missing. Only valid
// once find_runtime_name_conflict found nothing.
llvm::GlobalVariable* pending_value(llvm::Module& module, llvm::StringRef name);
llvm::GlobalVariable* heap_counter(llvm::Module& module, llvm::StringRef name);
llvm::FunctionCallee commit_function(llvm::Module& module);
llvm::GlobalVariable* current_context(llvm::Module& module);
llvm::FunctionCallee enter_context_function(llvm::Module& module);

}  // namespace metering
