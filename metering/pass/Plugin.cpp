// Registers the metering pass with clang and opt: at the optimizer-last
// extension point (every optimisation level, -O0 included) and as the
// pipeline element "metering".
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/PassPlugin.h>
#include <llvm/Support/CommandLine.h>

#include "MeteringPass.h"
#include "metering/key_derivation.h"

namespace {

llvm::cl::opt<uint64_t> seed_option("metering-seed",
                                    llvm::cl::desc("build seed of the metering block keys (integer, 0x for hex)"),
                                    llvm::cl::init(metering::kDefaultSeed));
llvm::cl::opt<std::string> manifest_dir_option(
    "metering-manifest-dir", llvm::cl::desc("directory that receives one manifest of instrumented blocks per module"),
    llvm::cl::init(""));
llvm::cl::opt<std::string> source_root_option(
    "metering-source-root", llvm::cl::desc("source tree root; manifests are named by source paths relative to it"),
    llvm::cl::init(""));
// Benchmark variants: what each half of the metering costs on its own.
llvm::cl::opt<bool> block_steps_option("metering-block-steps",
                                       llvm::cl::desc("charge blocks (false: every function only commits)"),
                                       llvm::cl::init(true));
llvm::cl::opt<bool> commits_option("metering-commits",
                                   llvm::cl::desc("commit before returns (false: block steps and write-outs only)"),
                                   llvm::cl::init(true));

// The reference that tests compare the tree's placement with.
llvm::cl::opt<bool> spanning_tree_option(
    "metering-spanning-tree",
    llvm::cl::desc("charge the edges off a spanning tree of each function (false: a step in every block)"),
    llvm::cl::init(true));

// The profiling build of the plug-in; charges do not change with it.
llvm::cl::opt<bool> profile_option("metering-profile",
                                   llvm::cl::desc("count the runs of every instrumented block"),
                                   llvm::cl::init(false));

metering::MeteringOptions options_from_command_line() {
  return {seed_option, manifest_dir_option, source_root_option, block_steps_option, commits_option,
          spanning_tree_option, profile_option};
}

}  // namespace

extern "C" LLVM_ATTRIBUTE_WEAK LLVM_ATTRIBUTE_VISIBILITY_DEFAULT ::llvm::PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "MeteringPass", "1", [](llvm::PassBuilder& builder) {
            builder.registerOptimizerLastEPCallback([](llvm::ModulePassManager& passes, llvm::OptimizationLevel) {
              passes.addPass(metering::MeteringPass(options_from_command_line()));
            });
            builder.registerPipelineParsingCallback(
                [](llvm::StringRef name, llvm::ModulePassManager& passes, llvm::ArrayRef<llvm::PassBuilder::PipelineElement>) {
                  if (name != "metering") return false;
                  passes.addPass(metering::MeteringPass(options_from_command_line()));
                  return true;
                });
          }};
}
