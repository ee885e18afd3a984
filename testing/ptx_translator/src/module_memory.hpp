// The memory of a module's .global and .const variables: allocated and
// initialised from the text before lowering (the code addresses them
// directly), owned by the compiled module. Initializers that name functions
// are filled in once the code exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ast.hpp"

namespace ptx {

struct ModuleVariable {
  std::string name;
  Space space = Space::global;
  uint8_t* address = nullptr;
  uint64_t bytes = 0;
  uint64_t align = 1;
};

class ModuleMemory {
 public:
  // Allocates and initialises every module-scope .global and .const
  // variable of `module`. Throws Refusal for initializers it cannot hold.
  explicit ModuleMemory(const ParsedModule& module);
  ~ModuleMemory();
  ModuleMemory(const ModuleMemory&) = delete;
  ModuleMemory& operator=(const ModuleMemory&) = delete;

  const std::vector<ModuleVariable>& variables() const { return variables_; }

  struct FunctionAddress {
    uint8_t* where;
    std::string function;
    int64_t offset;
    uint32_t line;
  };
  // Slots to fill with the address of a function (+ offset) after the JIT.
  const std::vector<FunctionAddress>& function_addresses() const { return function_addresses_; }

 private:
  void initialise(const Variable& v, ModuleVariable& place, const ParsedModule& module);
  std::vector<ModuleVariable> variables_;
  std::vector<FunctionAddress> function_addresses_;
};

}  // namespace ptx
