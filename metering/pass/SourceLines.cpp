#include "SourceLines.h"

#include <llvm/ADT/SmallString.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/Support/Path.h>

#include "Manifest.h"

namespace metering {

namespace {

SourceLine line_of(const llvm::DIScope& scope, unsigned line, const std::string& source_root) {
  llvm::SmallString<256> path(scope.getFilename());
  if (!llvm::sys::path::is_absolute(path)) {
    // The compile directory completes a relative name: "/src/pass" and "../a.h" join to
    // "/src/pass/../a.h", which remove_dots turns into "/src/a.h".
    llvm::SmallString<256> absolute(scope.getDirectory());
    llvm::sys::path::append(absolute, path);
    path = absolute;
  }
  llvm::sys::path::remove_dots(path, /*remove_dot_dot=*/true);
  return {relative_to_root(path, source_root), line};
}

// The block's first instruction with a line: where the block starts in the
// source, or in the inlined code it starts with.
SourceLine first_line(const llvm::BasicBlock& block, const std::string& source_root) {
  for (const llvm::Instruction& instruction : block) {
    const llvm::DILocation* location = instruction.getDebugLoc().get();
    if (location != nullptr && location->getLine() != 0) {
      return line_of(*location->getScope(), location->getLine(), source_root);
    }
  }
  return {};
}

}  // namespace

FunctionLines record_lines(const llvm::Function& function, const std::string& source_root) {
  FunctionLines lines{function.getName().str(), {}, {}};
  if (const llvm::DISubprogram* subprogram = function.getSubprogram()) {
    lines.declared = line_of(*subprogram, subprogram->getLine(), source_root);
  }
  // Blocks without a location get an entry too, so index i stays the i-th block.
  for (const llvm::BasicBlock& block : function) lines.blocks.push_back(first_line(block, source_root));
  return lines;
}

}  // namespace metering
