// Readers of the substitute driver's call log.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "control.h"

namespace substitute_control {

// Every logged call, oldest first.
std::vector<SubdrvCall> call_log();

// Entry `index` of the log; a test failure when there is none.
SubdrvCall log_entry(size_t index);

// Names of the calls logged from `mark` on, leaving out `skipped` (binding
// noise, usually).
std::vector<std::string> calls_since(size_t mark, const std::vector<std::string>& skipped = {});

// The logged calls of `entry` from `mark` on.
std::vector<SubdrvCall> calls_of(size_t mark, std::string_view entry);

// The entry point names of `calls`, in order.
std::vector<std::string> entry_names(const std::vector<SubdrvCall>& calls);

// A device allocation, stream-ordered or not.
bool is_allocation(const SubdrvCall& call);

// Parameter `index` of a logged launch, read as a T.
template <class T>
T launch_param(const SubdrvCall& call, uint32_t index) {
  size_t offset = 0;
  for (uint32_t i = 0; i < index; ++i) offset += call.param_sizes[i];
  EXPECT_EQ(call.param_sizes[index], sizeof(T)) << "parameter " << index;
  T value;
  std::memcpy(&value, call.param_bytes + offset, sizeof value);
  return value;
}

}  // namespace substitute_control
