// The fuel cost of a basic block, derived from its instructions.
#pragma once

#include <cstdint>

namespace llvm {
class BasicBlock;
}

namespace metering {

uint64_t block_cost(const llvm::BasicBlock& block);

}  // namespace metering
