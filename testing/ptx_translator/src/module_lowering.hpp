// Lowers a whole parsed module to one LLVM module: a thread function per
// kernel (void(ThreadContext*, void** params)), a function per .func, and
// what running each kernel needs to know (shared and local sizes, whether
// its threads meet at barriers).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "ast.hpp"
#include "module_memory.hpp"

namespace ptx {

struct KernelPlan {
  const Function* parsed = nullptr;
  std::string thread_function;   // symbol of the JIT'd thread function
  uint64_t static_shared_bytes = 0;
  uint64_t local_bytes = 0;      // the .local arena each thread needs
  bool uses_barriers = false;
};

struct LoweredModule {
  std::unique_ptr<llvm::Module> module;
  std::vector<KernelPlan> kernels;
  std::unordered_map<std::string, std::string> function_symbols;  // PTX name -> JIT symbol
};

LoweredModule lower_module(const ParsedModule& parsed, const ModuleMemory& memory, llvm::LLVMContext& context);

}  // namespace ptx
