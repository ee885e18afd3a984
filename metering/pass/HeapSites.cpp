#include "HeapSites.h"

#include <optional>

#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringSet.h>
#include <llvm/ADT/StringSwitch.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "Inserted.h"
#include "RuntimeSymbols.h"

namespace metering {

namespace {

enum class Request { none, allocate, resize, release, uncountable };

// What a heap function does and where its sizes are.
struct Shape {
  Request request;
  unsigned size_argument;      // allocate, release; new size for resize
  unsigned old_size_argument;  // resize only
};

struct HeapSite {
  llvm::CallBase* call;
  Shape shape;
};

// The C++ runtime's and the C library's heap functions, as the target's
// library info knows them (with their prototypes).
std::optional<Shape> library_shape(const llvm::Function& callee, const llvm::TargetLibraryInfo& library) {
  llvm::LibFunc function;
  if (!library.getLibFunc(callee, function)) return std::nullopt;
  switch (function) {
    // operator new / new[], plain, aligned, nothrow.
    case llvm::LibFunc_Znwm:
    case llvm::LibFunc_Znam:
    case llvm::LibFunc_ZnwmSt11align_val_t:
    case llvm::LibFunc_ZnamSt11align_val_t:
    case llvm::LibFunc_ZnwmRKSt9nothrow_t:
    case llvm::LibFunc_ZnamRKSt9nothrow_t:
    case llvm::LibFunc_ZnwmSt11align_val_tRKSt9nothrow_t:
    case llvm::LibFunc_ZnamSt11align_val_tRKSt9nothrow_t:
      return Shape{Request::allocate, 0, 0};
    // sized operator delete / delete[], plain and aligned.
    case llvm::LibFunc_ZdlPvm:
    case llvm::LibFunc_ZdaPvm:
    case llvm::LibFunc_ZdlPvmSt11align_val_t:
    case llvm::LibFunc_ZdaPvmSt11align_val_t:
      return Shape{Request::release, 1, 0};
    // Releases without a size, and the C heap used directly.
    case llvm::LibFunc_ZdlPv:
    case llvm::LibFunc_ZdaPv:
    case llvm::LibFunc_ZdlPvSt11align_val_t:
    case llvm::LibFunc_ZdaPvSt11align_val_t:
    case llvm::LibFunc_ZdlPvRKSt9nothrow_t:
    case llvm::LibFunc_ZdaPvRKSt9nothrow_t:
    case llvm::LibFunc_ZdlPvSt11align_val_tRKSt9nothrow_t:
    case llvm::LibFunc_ZdaPvSt11align_val_tRKSt9nothrow_t:
    case llvm::LibFunc_malloc:
    case llvm::LibFunc_calloc:
    case llvm::LibFunc_realloc:
    case llvm::LibFunc_free:
    case llvm::LibFunc_aligned_alloc:
    case llvm::LibFunc_posix_memalign:
    case llvm::LibFunc_memalign:
    case llvm::LibFunc_valloc:
    case llvm::LibFunc_strdup:
    case llvm::LibFunc_strndup:
      return Shape{Request::uncountable, 0, 0};
    default:
      return std::nullopt;
  }
}

// What the library info does not know: the runtime's primitives (their
// prototypes are checked before weaving) and two more C heap functions.
Shape named_shape(llvm::StringRef name) {
  return llvm::StringSwitch<Shape>(name)
      .Case(kHeapAlloc, {Request::allocate, 0, 0})
      .Case(kHeapRealloc, {Request::resize, 3, 1})
      .Case(kHeapFree, {Request::release, 1, 0})
      .Cases("pvalloc", "reallocarray", {Request::uncountable, 0, 0})
      .Default({Request::none, 0, 0});
}

HeapSite classify(llvm::CallBase& call, const llvm::TargetLibraryInfo& library) {
  const llvm::Function* callee = call.getCalledFunction();
  if (callee == nullptr) return {&call, {Request::none, 0, 0}};
  return {&call, library_shape(*callee, library).value_or(named_shape(callee->getName()))};
}

struct Counters {
  llvm::GlobalVariable* current;
  llvm::GlobalVariable* total;
  llvm::GlobalVariable* peak;
};

// The updates are the pass's, not the program's: sanitizers must not check
// or count them (as the program's own atomics) and must not see the race on
// the peak's first load as one.
template <class Inst>
Inst* inserted(Inst* inst) {
  mark_inserted(*inst);
  return inst;
}

llvm::Value* as_i64(llvm::IRBuilder<>& builder, llvm::Value* size) {
  return builder.CreateZExtOrTrunc(size, builder.getInt64Ty());
}

llvm::Value* add(llvm::IRBuilder<>& builder, llvm::GlobalVariable* counter, llvm::Value* amount) {
  return inserted(builder.CreateAtomicRMW(llvm::AtomicRMWInst::Add, counter, amount, llvm::MaybeAlign(8),
                                          llvm::AtomicOrdering::Monotonic));
}

// The peak is the current count as it stood before this request. A plain
// atomic max is a locked operation on every request; the peak is rarely
// raised, so read it first and run the compare-and-swap loop only when the
// previous count is greater. Leaves the builder at the request again.
void raise_peak(llvm::IRBuilder<>& builder, const Counters& counters, llvm::Value* previous) {
  llvm::Instruction* request = &*builder.GetInsertPoint();
  llvm::BasicBlock* head = request->getParent();
  llvm::BasicBlock* done = head->splitBasicBlock(request, "metering.peak.done");
  llvm::LLVMContext& context = head->getContext();
  llvm::BasicBlock* raise = llvm::BasicBlock::Create(context, "metering.peak.raise", head->getParent(), done);
  head->getTerminator()->eraseFromParent();

  builder.SetInsertPoint(head);
  llvm::LoadInst* stored = inserted(builder.CreateAlignedLoad(builder.getInt64Ty(), counters.peak, llvm::Align(8)));
  stored->setAtomic(llvm::AtomicOrdering::Monotonic);
  builder.CreateCondBr(builder.CreateICmpSGT(previous, stored), raise, done);

  builder.SetInsertPoint(raise);
  llvm::PHINode* expected = builder.CreatePHI(builder.getInt64Ty(), 2);
  expected->addIncoming(stored, head);
  llvm::Value* exchange =
      inserted(builder.CreateAtomicCmpXchg(counters.peak, expected, previous, llvm::MaybeAlign(8),
                                           llvm::AtomicOrdering::Monotonic, llvm::AtomicOrdering::Monotonic));
  llvm::Value* seen = builder.CreateExtractValue(exchange, 0);
  llvm::Value* swapped = builder.CreateExtractValue(exchange, 1);
  // Another thread changed the peak in between: retry while ours is greater.
  llvm::Value* retry = builder.CreateSelect(swapped, builder.getFalse(), builder.CreateICmpSGT(previous, seen));
  expected->addIncoming(seen, raise);
  builder.CreateCondBr(retry, raise, done);

  builder.SetInsertPoint(request);
}

void count(const HeapSite& site, const Counters& counters) {
  llvm::IRBuilder<> builder(site.call);
  switch (site.shape.request) {
    case Request::allocate: {
      llvm::Value* size = as_i64(builder, site.call->getArgOperand(site.shape.size_argument));
      llvm::Value* previous = add(builder, counters.current, size);
      add(builder, counters.total, size);
      raise_peak(builder, counters, previous);
      break;
    }
    case Request::resize: {
      llvm::Value* new_size = as_i64(builder, site.call->getArgOperand(site.shape.size_argument));
      llvm::Value* old_size = as_i64(builder, site.call->getArgOperand(site.shape.old_size_argument));
      llvm::Value* change = builder.CreateSub(new_size, old_size);
      llvm::Value* previous = add(builder, counters.current, change);
      llvm::Value* growth = builder.CreateSelect(builder.CreateICmpUGT(new_size, old_size), change,
                                                 builder.getInt64(0));
      add(builder, counters.total, growth);
      raise_peak(builder, counters, previous);
      break;
    }
    case Request::release: {
      llvm::Value* size = as_i64(builder, site.call->getArgOperand(site.shape.size_argument));
      inserted(builder.CreateAtomicRMW(llvm::AtomicRMWInst::Sub, counters.current, size, llvm::MaybeAlign(8),
                                       llvm::AtomicOrdering::Monotonic));
      break;
    }
    case Request::none:
    case Request::uncountable:
      break;
  }
}

}  // namespace

void count_heap_requests(llvm::Function& function, const llvm::TargetLibraryInfo& library) {
  llvm::SmallVector<HeapSite, 8> sites;
  for (llvm::Instruction& inst : llvm::instructions(function)) {
    if (auto* call = llvm::dyn_cast<llvm::CallBase>(&inst)) {
      HeapSite site = classify(*call, library);
      if (site.shape.request != Request::none) sites.push_back(site);
    }
  }
  if (sites.empty()) return;

  llvm::Module& module = *function.getParent();
  const Counters counters{heap_counter(module, kCurrentMemory), heap_counter(module, kTotalMemory),
                          heap_counter(module, kPeakMemory)};
  llvm::StringSet<> warned;
  for (const HeapSite& site : sites) {
    if (site.shape.request != Request::uncountable) {
      count(site, counters);
      continue;
    }
    // The size of such a request is unknown here, so the counters would drift:
    // say so once per callee and function, and leave it uncounted.
    const llvm::StringRef callee = site.call->getCalledFunction()->getName();
    if (!warned.insert(callee).second) continue;
    const std::string message = ("heap request '" + callee +
                                 "' has no size and is not counted; use sized delete or __heap_alloc/__heap_free")
                                    .str();
    function.getContext().diagnose(llvm::DiagnosticInfoUnsupported(
        function, message, site.call->getDebugLoc(), llvm::DS_Warning));
  }
}

}  // namespace metering
