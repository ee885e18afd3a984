/*
 * Collects address-to-line rows from the DWARF of each graph that JITLink links, and answers which
 * line a program counter belongs to. The plugin hooks into the link and passes the graph to
 * add_rows_of, which appends the rows and sorts them again; line_at relies on that order for its
 * binary search. The plugin refers to the caller's table, which must outlive it.
 */
#include "line_table.hpp"

#include <algorithm>

#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugLine.h>
#include <llvm/ExecutionEngine/Orc/Debugging/DebugInfoSupport.h>

namespace ptx {
namespace {

class LineTablePlugin final : public llvm::orc::ObjectLinkingLayer::Plugin {
 public:
  explicit LineTablePlugin(LineTable& table) : table_(table) {}

  void modifyPassConfig(llvm::orc::MaterializationResponsibility&, llvm::jitlink::LinkGraph&,
                        llvm::jitlink::PassConfiguration& config) override {
    // Debug sections are no code: the linker would drop them unasked.
    config.PrePrunePasses.push_back(llvm::orc::preserveDebugSections);
    // After fixup the addresses are final and the debug sections are relocated, so the rows hold
    // the addresses the code runs at. An error returned here fails the link.
    config.PostFixupPasses.push_back([this](llvm::jitlink::LinkGraph& graph) { return table_.add_rows_of(graph); });
  }
  llvm::Error notifyFailed(llvm::orc::MaterializationResponsibility&) override { return llvm::Error::success(); }
  llvm::Error notifyRemovingResources(llvm::orc::JITDylib&, llvm::orc::ResourceKey) override {
    return llvm::Error::success();
  }
  void notifyTransferringResources(llvm::orc::JITDylib&, llvm::orc::ResourceKey, llvm::orc::ResourceKey) override {}

 private:
  LineTable& table_;
};

}  // namespace

std::optional<uint32_t> LineTable::line_at(uintptr_t pc) const {
  auto after = std::upper_bound(rows_.begin(), rows_.end(), uint64_t{pc},
                                [](uint64_t address, const Row& row) { return address < row.address; });
  if (after == rows_.begin()) return std::nullopt;
  const Row& row = *std::prev(after);
  if (row.end || row.line == 0) return std::nullopt;
  return row.line;
}

llvm::Error LineTable::add_rows_of(llvm::jitlink::LinkGraph& graph) {
  auto dwarf = llvm::orc::createDWARFContext(graph);
  if (!dwarf) return dwarf.takeError();
  llvm::DWARFContext& context = *dwarf->first;
  for (const auto& unit : context.compile_units()) {
    const llvm::DWARFDebugLine::LineTable* table = context.getLineTableForUnit(unit.get());
    if (table == nullptr) continue;
    for (const auto& row : table->Rows)
      rows_.push_back(Row{row.Address.Address, row.Line, row.EndSequence != 0, rows_.size()});
  }
  // A sequence that starts where another ends takes over at that address;
  // of one sequence's rows at an address, the last holds.
  std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
    if (a.address != b.address) return a.address < b.address;
    // End rows sort first, so that line_at, which takes the last row at an address, sees the
    // sequence starting there.
    if (a.end != b.end) return a.end;
    return a.order < b.order;
  });
  return llvm::Error::success();
}

std::shared_ptr<llvm::orc::ObjectLinkingLayer::Plugin> line_table_plugin(LineTable& table) {
  return std::make_shared<LineTablePlugin>(table);
}

}  // namespace ptx
