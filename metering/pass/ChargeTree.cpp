#include "ChargeTree.h"

#include <algorithm>
#include <limits>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/IntEqClasses.h>
#include <llvm/Analysis/BlockFrequencyInfo.h>
#include <llvm/Analysis/BranchProbabilityInfo.h>
#include <llvm/Analysis/CFG.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

namespace metering {

namespace {

// Nodes: 0 is the root (a value the registers are set to: at the function's
// entry, at a clean entry, after a write-out); block i starts at node 1 + i
// and ends at node 1 + n + i. A write-out block's end hangs off the root.
struct Link {
  unsigned from;
  unsigned to;
  Amount step;        // the potential of `to` is that of `from` plus this on the tree
  double weight;      // what keeping it off the tree costs; higher stays on
  llvm::BasicBlock* source;  // the edge it stands for; null for root links,
  llvm::BasicBlock* target;  // source only for a block's own step
};

constexpr double kForced = std::numeric_limits<double>::infinity();

// Instructions an off-tree edge costs per run, relative to a charge at the
// end of its source or start of its target.
double placement_cost(const llvm::BasicBlock* source, const llvm::BasicBlock* target) {
  if (source->getUniqueSuccessor() == target || target->getUniquePredecessor() == source) return 1.0;
  // Else on a block of its own: one more jump.
  const llvm::Instruction* terminator = source->getTerminator();
  const bool splittable =
      llvm::isa<llvm::BranchInst, llvm::SwitchInst, llvm::InvokeInst>(terminator) && !target->isEHPad();
  return splittable ? 2.0 : kForced;
}

class TreeBuilder {
 public:
  explicit TreeBuilder(llvm::ArrayRef<ChargeBlock> blocks) : blocks_(blocks), n_(blocks.size()) {
    for (unsigned i = 0; i < n_; ++i) index_[blocks[i].block] = i;
  }

  ChargePlan build(llvm::Function& function) {
    collect_links(function);
    // Heaviest first; ties in the order found, so the tree is the same in every build.
    llvm::SmallVector<unsigned, 64> order;
    for (unsigned l = 0; l < links_.size(); ++l) order.push_back(l);
    std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
      return links_[a].weight != links_[b].weight ? links_[a].weight > links_[b].weight : a < b;
    });
    llvm::IntEqClasses components(2 * n_ + 1);
    llvm::SmallVector<const Link*, 32> off_tree;
    tree_.assign(2 * n_ + 1, {});
    for (unsigned l : order) {
      const Link& link = links_[l];
      if (components.findLeader(link.from) == components.findLeader(link.to)) {
        off_tree.push_back(&link);
        continue;
      }
      components.join(link.from, link.to);
      tree_[link.from].push_back({link.to, link.step, false});
      tree_[link.to].push_back({link.from, link.step, true});
    }
    assign_potentials();

    ChargePlan plan;
    for (unsigned i = 0; i < n_; ++i) {
      plan.potential.push_back({potential_[start(i)].fuel + blocks_[i].charge.cost,
                                potential_[start(i)].signature ^ blocks_[i].charge.key});
    }
    plan.own_step.resize(n_);
    for (const Link* link : off_tree) {
      const Amount amount = charge_of(*link);
      if (amount.is_zero()) continue;
      if (link->weight == kForced) plan.placeable = false;
      if (link->target == nullptr) {
        plan.own_step[index_.lookup(link->source)] = amount;
      } else {
        plan.edges.push_back({link->source, link->target, amount});
      }
    }
    return plan;
  }

 private:
  struct TreeEdge {
    unsigned other;
    Amount step;
    bool reversed;  // `other` is the link's source
  };

  unsigned start(unsigned i) const { return 1 + i; }
  unsigned end(unsigned i) const { return 1 + n_ + i; }

  void collect_links(llvm::Function& function) {
    llvm::DominatorTree dominators(function);
    llvm::LoopInfo loops(dominators);
    llvm::BranchProbabilityInfo probabilities(function, loops);
    llvm::BlockFrequencyInfo frequencies(function, probabilities, loops);
    for (unsigned i = 0; i < n_; ++i) {
      const ChargeBlock& block = blocks_[i];
      if (i == 0 || block.clean_in) links_.push_back({0, start(i), {}, kForced, nullptr, nullptr});
      if (block.writes_out) {
        links_.push_back({0, end(i), {}, kForced, nullptr, nullptr});
      } else {
        // Off the tree, a step in the block itself: one add and one xor each time it runs.
        const double frequency = static_cast<double>(frequencies.getBlockFreq(block.block).getFrequency());
        links_.push_back({start(i), end(i), {block.charge.cost, block.charge.key}, frequency + 1.0, block.block,
                          nullptr});
      }
      if (i == 0 || block.clean_in) continue;  // what comes in is dropped
      llvm::SmallPtrSet<const llvm::BasicBlock*, 4> seen;
      for (llvm::BasicBlock* source : llvm::predecessors(block.block)) {
        if (!seen.insert(source).second) continue;
        const double frequency = static_cast<double>(probabilities.getEdgeProbability(source, block.block)
                                                         .scale(frequencies.getBlockFreq(source).getFrequency()));
        const double weight = (frequency + 1.0) * placement_cost(source, block.block);
        links_.push_back({end(index_.lookup(source)), start(i), {}, weight, source, block.block});
      }
    }
  }

  // From the root, and from any part the root does not reach (dead code).
  void assign_potentials() {
    potential_.assign(2 * n_ + 1, {});
    llvm::SmallVector<bool, 64> done(2 * n_ + 1, false);
    for (unsigned start = 0; start < 2 * n_ + 1; ++start) {
      if (done[start]) continue;
      done[start] = true;
      llvm::SmallVector<unsigned, 32> work{start};
      while (!work.empty()) {
        const unsigned node = work.pop_back_val();
        for (const TreeEdge& edge : tree_[node]) {
          if (done[edge.other]) continue;
          done[edge.other] = true;
          const Amount& here = potential_[node];
          potential_[edge.other] = edge.reversed
                                       ? Amount{here.fuel - edge.step.fuel, here.signature ^ edge.step.signature}
                                       : Amount{here.fuel + edge.step.fuel, here.signature ^ edge.step.signature};
          work.push_back(edge.other);
        }
      }
    }
  }

  // What the registers must gain along the link so that the potentials hold.
  Amount charge_of(const Link& link) const {
    const Amount& from = potential_[link.from];
    const Amount& to = potential_[link.to];
    return {from.fuel + link.step.fuel - to.fuel, from.signature ^ link.step.signature ^ to.signature};
  }

  llvm::ArrayRef<ChargeBlock> blocks_;
  unsigned n_;
  llvm::DenseMap<const llvm::BasicBlock*, unsigned> index_;
  llvm::SmallVector<Link, 64> links_;
  llvm::SmallVector<llvm::SmallVector<TreeEdge, 2>, 64> tree_;
  llvm::SmallVector<Amount, 64> potential_;
};

}  // namespace

ChargePlan plan_charges(llvm::Function& function, llvm::ArrayRef<ChargeBlock> blocks) {
  return TreeBuilder(blocks).build(function);
}

}  // namespace metering
