// Compiles an LLVM module to native code for this host with ORC's LLJIT:
// an O2 pipeline without fast-math and without FP contraction, the
// runtime's functions bound by name. The code lives as long as the object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "line_table.hpp"

namespace ptx {

class JitCode {
 public:
  // Throws std::runtime_error when LLVM cannot compile the module.
  JitCode(std::unique_ptr<llvm::Module> module, std::unique_ptr<llvm::LLVMContext> context);
  void* address_of(const std::string& symbol);
  // The line of the code at `pc` (complete once the code is looked up).
  std::optional<uint32_t> line_at(uintptr_t pc) const { return lines_.line_at(pc); }

 private:
  LineTable lines_;
  std::unique_ptr<llvm::orc::LLJIT> jit_;
};

}  // namespace ptx
