// Weaves block steps and commits into one function.
#pragma once

#include <cstdint>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/IR/DerivedTypes.h>

namespace llvm {
class Function;
class GlobalVariable;
}

namespace metering {

struct BlockCharge {
  uint64_t cost;
  uint64_t key;
};

struct PendingState {
  // __thread_local_fuel_used; the runtime keeps both pending values in one
  // 16-byte block, __thread_local_runtime_signature 8 bytes after the fuel
  // (counters/commit.cpp), so a write-out reaches both from one address
  // (on aarch64 one ldp and one stp).
  llvm::GlobalVariable* fuel;
  llvm::FunctionCallee commit;      // __commit_tls
  bool commits = true;              // false: no commit before returns
  bool spanning_tree = true;        // false: a step in every block
};

// `charges[i]` belongs to the i-th block of the function as it is now.
// Charges are kept in registers between calls and written to the thread's
// pending values before every call, return and resume, so those are exact
// wherever another function or the unwinder can see them. Every normal
// return commits.
void weave_pending(llvm::Function& function, llvm::ArrayRef<BlockCharge> charges, const PendingState& state);

}  // namespace metering
