/*
 * Reads the driver's object counts as snapshots and turns them into test results, readable reports
 * and a wait for queued work to drain. The check asks the driver directly and builds a report only
 * on failure. A separate table links release entry points to the counter each one affects.
 */
#include "substitute_control/live_objects.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace substitute_control {

SubdrvLiveCounts live_counts() {
  SubdrvLiveCounts counts{};
  subdrv_live_counts(&counts);
  return counts;
}

std::string live_report(const SubdrvLiveCounts& counts) {
  const std::pair<const char*, uint64_t> named[] = {
      {"contexts", counts.primary_context_retains},
      {"streams", counts.streams},
      {"events", counts.events},
      {"allocations", counts.device_allocations},
      {"device bytes", counts.device_bytes},
      {"modules", counts.modules},
      {"graphs", counts.graphs},
      {"graph execs", counts.graph_execs},
      {"external memories", counts.external_memories},
      {"mapped buffers", counts.mapped_buffers},
      {"host allocations", counts.host_allocations},
      {"queued operations", counts.queued_operations},
  };
  std::string report;
  for (const auto& [name, count] : named) {
    // Zero counts are dropped, so streams 2 and events 1 alone give "streams 2, events 1".
    if (count == 0) continue;
    if (!report.empty()) report += ", ";
    // The std::string is needed because name is a plain char pointer, which cannot be added to a
    // literal.
    report += name + std::string(" ") + std::to_string(count);
  }
  return report.empty() ? "nothing live" : report;
}

std::string leftovers_report() {
  SubdrvLiveCounts reclaimed{};
  subdrv_reclaimed_counts(&reclaimed);
  return "still live in the driver: " + live_report() +
         "; reclaimed by destroyed contexts: " + live_report(reclaimed);
}

::testing::AssertionResult nothing_live() {
  if (subdrv_nothing_live()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << leftovers_report();
}

// Polls with a fresh snapshot every pass, sleeping about 1 ms between reads, and returns at once
// if nothing is queued.
void wait_for_queued_work() {
  // No time limit: a loaded machine may take any time, and work that never
  // ends is the test's own hang, which ctest's timeout reports.
  while (live_counts().queued_operations != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Returns a pointer to member, not a value, so the caller can apply it to any snapshot. Both
// device free entries map to the allocation count, not to device bytes.
uint64_t SubdrvLiveCounts::*count_released_by(std::string_view entry) {
  static const std::pair<std::string_view, uint64_t SubdrvLiveCounts::*> releases[] = {
      {"cuDevicePrimaryCtxRelease_v2", &SubdrvLiveCounts::primary_context_retains},
      {"cuStreamDestroy_v2", &SubdrvLiveCounts::streams},
      {"cuEventDestroy_v2", &SubdrvLiveCounts::events},
      {"cuMemFree_v2", &SubdrvLiveCounts::device_allocations},
      {"cuMemFreeAsync", &SubdrvLiveCounts::device_allocations},
      {"cuModuleUnload", &SubdrvLiveCounts::modules},
      {"cuGraphDestroy", &SubdrvLiveCounts::graphs},
      {"cuGraphExecDestroy", &SubdrvLiveCounts::graph_execs},
      {"cuDestroyExternalMemory", &SubdrvLiveCounts::external_memories},
      {"cuMemFreeHost", &SubdrvLiveCounts::host_allocations},
  };
  for (const auto& [name, count] : releases) {
    if (name == entry) return count;
  }
  // Null means the name has no exact match in the table, so check before dereferencing.
  return nullptr;
}

}  // namespace substitute_control
