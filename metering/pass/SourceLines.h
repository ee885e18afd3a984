// Where each manifest block stands in the source, from the debug locations:
// the profiling build writes these beside the manifest so that a profile
// can name lines, not only block numbers.
#pragma once

#include <string>
#include <vector>

namespace llvm {
class Function;
}

namespace metering {

struct SourceLine {
  std::string file;   // relative to the source root when below it; empty when unknown
  unsigned line = 0;  // 0 when unknown
};

struct FunctionLines {
  std::string function;             // symbol name as emitted
  SourceLine declared;              // the function's own line
  std::vector<SourceLine> blocks;   // manifest order: the first located instruction of each block
};

// Before weaving: the woven code's locations are not the source's.
FunctionLines record_lines(const llvm::Function& function, const std::string& source_root);

}  // namespace metering
