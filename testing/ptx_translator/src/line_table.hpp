// The line of each address of a module's compiled code, so that a fault the
// hardware finds (a signal at some address of the code) names the PTX line it
// came from. The IR carries each instruction's line as its debug location;
// the line table of the object the JIT links maps addresses back to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <llvm/ExecutionEngine/JITLink/JITLink.h>
#include <llvm/ExecutionEngine/Orc/ObjectLinkingLayer.h>
#include <llvm/Support/Error.h>

namespace ptx {

class LineTable {
 public:
  // The line of the code at `pc`; none outside the module's code or where
  // the code has no line.
  std::optional<uint32_t> line_at(uintptr_t pc) const;
  // Takes the rows of every line table of a graph whose fixups are applied
  // (its addresses are the code's own).
  llvm::Error add_rows_of(llvm::jitlink::LinkGraph& graph);

 private:
  struct Row {
    uint64_t address = 0;
    uint32_t line = 0;  // 0: code without a line
    bool end = false;   // the first address past a sequence of rows
    size_t order = 0;   // where the row stood in its table, for rows of one address
  };
  std::vector<Row> rows_;  // by address; at one address, ends first
};

// For the JIT's object linking layer: keeps each object's debug sections
// and fills `table` from them once the object is linked.
std::shared_ptr<llvm::orc::ObjectLinkingLayer::Plugin> line_table_plugin(LineTable& table);

}  // namespace ptx
