/*
 * Copies calls out of the driver's log into plain values that tests can filter and compare. The
 * filtered readers walk from a given position to the current end through log_entry, so an
 * unreadable entry becomes a test failure. A position at or past the end gives an empty result.
 */
#include "substitute_control/call_log.hpp"

#include <algorithm>

namespace substitute_control {

std::vector<SubdrvCall> call_log() {
  std::vector<SubdrvCall> calls(subdrv_call_log_size());
  for (size_t i = 0; i < calls.size(); ++i) subdrv_call_log_entry(i, &calls[i]);
  return calls;
}

SubdrvCall log_entry(size_t index) {
  // Zeroed first, so a failed read still returns a defined value.
  SubdrvCall call{};
  EXPECT_EQ(subdrv_call_log_entry(index, &call), 0) << "no log entry " << index;
  return call;
}

std::vector<std::string> calls_since(size_t mark, const std::vector<std::string>& skipped) {
  std::vector<std::string> names;
  for (size_t i = mark; i < subdrv_call_log_size(); ++i) {
    std::string name = log_entry(i).entry_point;
    if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) names.push_back(name);
  }
  return names;
}

std::vector<SubdrvCall> calls_of(size_t mark, std::string_view entry) {
  std::vector<SubdrvCall> found;
  for (size_t i = mark; i < subdrv_call_log_size(); ++i) {
    SubdrvCall call = log_entry(i);
    // Compares the whole name, so a version suffix such as _v2 must be given.
    if (entry == call.entry_point) found.push_back(call);
  }
  return found;
}

std::vector<std::string> entry_names(const std::vector<SubdrvCall>& calls) {
  std::vector<std::string> names;
  names.reserve(calls.size());
  for (const SubdrvCall& call : calls) names.emplace_back(call.entry_point);
  return names;
}

bool is_allocation(const SubdrvCall& call) {
  std::string_view entry = call.entry_point;
  return entry == "cuMemAllocAsync" || entry == "cuMemAlloc_v2";
}

}  // namespace substitute_control
