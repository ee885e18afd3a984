/*
 * Turns an LLVM module into callable host code. The constructor picks a target machine for the
 * host, optimises the module for it, builds an LLJIT with the same settings and adds the module.
 * address_of then looks a symbol up, and that first lookup is what makes ORC generate and link the
 * code, so the line table plugin and the runtime's symbols are put in place beforehand. LLVM
 * errors leave as std::runtime_error by way of fail and take.
 */
#include "jit.hpp"

#include <mutex>
#include <stdexcept>

#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/ObjectLinkingLayer.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>

#include "thread_context.hpp"

namespace ptx {
namespace {

[[noreturn]] void fail(llvm::Error error) {
  throw std::runtime_error("JIT: " + llvm::toString(std::move(error)));
}

template <typename T>
T take(llvm::Expected<T> value) {
  if (!value) fail(value.takeError());
  return std::move(*value);
}

void initialise_targets() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The host's target only: the aarch64 tree names its own (LLVM's
    // configuration header is the build machine's).
#if defined(__aarch64__)
    LLVMInitializeAArch64TargetInfo();
    LLVMInitializeAArch64Target();
    LLVMInitializeAArch64TargetMC();
    LLVMInitializeAArch64AsmPrinter();
#else
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
#endif
  });
}

void optimise(llvm::Module& module, llvm::TargetMachine& machine) {
  // The managers hold references to one another once the proxies are registered, so they are
  // declared innermost first: destruction runs in reverse and the module manager goes before those
  // it refers to.
  llvm::LoopAnalysisManager loops;
  llvm::FunctionAnalysisManager functions;
  llvm::CGSCCAnalysisManager sccs;
  llvm::ModuleAnalysisManager modules;
  llvm::PassBuilder builder(&machine);
  builder.registerModuleAnalyses(modules);
  builder.registerCGSCCAnalyses(sccs);
  builder.registerFunctionAnalyses(functions);
  builder.registerLoopAnalyses(loops);
  builder.crossRegisterProxies(loops, functions, sccs, modules);
  builder.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2).run(module, modules);
}

}  // namespace

JitCode::JitCode(std::unique_ptr<llvm::Module> module, std::unique_ptr<llvm::LLVMContext> context) {
  initialise_targets();
  auto machine_builder = take(llvm::orc::JITTargetMachineBuilder::detectHost());
  machine_builder.setCodeGenOptLevel(llvm::CodeGenOptLevel::Default);
  // A multiply and an add stay two roundings.
  machine_builder.getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
  auto machine = take(machine_builder.createTargetMachine());
  // The layout and triple must be set before optimise runs, since the passes fold sizes and
  // offsets from the layout, and it must match the one the JIT generates code for.
  module->setDataLayout(machine->createDataLayout());
  module->setTargetTriple(machine->getTargetTriple().str());
  optimise(*module, *machine);

  // The builder moves in with its options, so the strict fusion setting also governs the code
  // generation that happens at lookup.
  jit_ = take(llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(machine_builder)).create());
  auto* linker = llvm::dyn_cast<llvm::orc::ObjectLinkingLayer>(&jit_->getObjLinkingLayer());
  if (linker == nullptr) throw std::runtime_error("JIT: the object layer is not JITLink's, which the line table reads");
  // The plugin keeps a reference to lines_. That member is declared before jit_, so it is
  // destroyed after the JIT that writes to it.
  linker->addPlugin(line_table_plugin(lines_));
  auto& library = jit_->getMainJITDylib();
  auto& session = jit_->getExecutionSession();
  llvm::orc::MangleAndInterner mangle(session, jit_->getDataLayout());
  auto symbol = [](auto* function) {
    return llvm::orc::ExecutorSymbolDef(llvm::orc::ExecutorAddr::fromPtr(function), llvm::JITSymbolFlags::Exported);
  };
  llvm::orc::SymbolMap runtime{
      {mangle("ptx_runtime_fault"), symbol(&ptx_runtime_fault)},
      {mangle("ptx_runtime_barrier"), symbol(&ptx_runtime_barrier)},
      {mangle("ptx_runtime_globaltimer"), symbol(&ptx_runtime_globaltimer)},
  };
  // Defined names win over the generator below, which is asked only for symbols the library lacks.
  if (auto error = library.define(llvm::orc::absoluteSymbols(std::move(runtime)))) fail(std::move(error));
  // Library calls LLVM may emit (fmaf where the host lacks FMA, and such).
  library.addGenerator(take(llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(
      jit_->getDataLayout().getGlobalPrefix())));
  if (auto error = jit_->addIRModule(llvm::orc::ThreadSafeModule(std::move(module), std::move(context))))
    fail(std::move(error));
}

// An unknown symbol, or a failure while compiling or linking, surfaces here as the exception from
// take.
void* JitCode::address_of(const std::string& symbol) { return take(jit_->lookup(symbol)).toPtr<void*>(); }

}  // namespace ptx
