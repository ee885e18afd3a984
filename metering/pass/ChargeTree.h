// Where a function's block charges are paid. Fuel and signature are sums
// (modulo 2^64, and under XOR) of per-block amounts, and only their value at
// write-outs is observable, so each block gets a potential and only edges
// off a spanning tree of the control-flow graph carry a charge; the tree
// keeps the hottest edges, and edges that are cheap to charge are preferred
// off it. A write-out adds the block's potential to what the registers hold.
#pragma once

#include <cstdint>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>

#include "PendingWeaver.h"

namespace llvm {
class BasicBlock;
class Function;
}

namespace metering {

// Fuel (two's complement) and signature amounts.
struct Amount {
  uint64_t fuel = 0;
  uint64_t signature = 0;
  bool is_zero() const { return fuel == 0 && signature == 0; }
};

struct EdgeCharge {
  llvm::BasicBlock* from;
  llvm::BasicBlock* to;
  Amount amount;
};

struct ChargeBlock {
  llvm::BasicBlock* block;
  BlockCharge charge;
  bool writes_out;  // its first exact point writes out; nothing is held after it
  bool clean_in;    // nothing is held on entry: the registers restart at 0
};

struct ChargePlan {
  // Per block: what is held after its charge (at the first exact point of a
  // write-out block) is this plus what the registers hold.
  llvm::SmallVector<Amount, 32> potential;
  // Per block: a step at its start, where the tree charges the block itself.
  llvm::SmallVector<Amount, 32> own_step;
  // Edges off the tree whose charge is not zero.
  llvm::SmallVector<EdgeCharge, 16> edges;
  // False when an edge that cannot carry a charge (into a landing pad, out of
  // an indirect branch) ended up off the tree: charge block by block instead.
  bool placeable = true;
};

ChargePlan plan_charges(llvm::Function& function, llvm::ArrayRef<ChargeBlock> blocks);

}  // namespace metering
