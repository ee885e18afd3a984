// Block counters of the profiling build: one 64-bit counter per manifest
// line, in a per-module array in the counts' section, which the profile
// runtime finds through the module's record in the records' section
// (sections and record: metering/profile_format.h). Every
// instrumented block counts its runs in the calling thread's copy of the
// library's counters, which the runtime hands out and adds up.
#pragma once

#include <cstdint>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>

namespace llvm {
class BasicBlock;
class Function;
class Module;
}

namespace metering {

struct CountedFunction {
  llvm::Function* function;
  // As the manifest numbers them: recorded before weaving, which adds blocks.
  llvm::SmallVector<llvm::BasicBlock*, 0> blocks;
};

CountedFunction record_blocks(llvm::Function& function);

// After weaving, so costs and the steps' placement are the normal build's;
// the increments (and the entry's search for the thread's copy) are in no
// manifest and charge nothing. Names are taken now,
// as the manifest does (metered copies are renamed). The record carries the
// manifest's identity, which the runtime writes with the counts.
void count_block_runs(llvm::Module& module, llvm::ArrayRef<CountedFunction> functions, llvm::StringRef source,
                      uint64_t identity);

}  // namespace metering
