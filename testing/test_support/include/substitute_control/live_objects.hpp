// What is still alive in the substitute driver, and which calls release it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "control.h"

namespace substitute_control {

SubdrvLiveCounts live_counts();

// The non-zero counts as text ("nothing live" when none), for messages.
std::string live_report(const SubdrvLiveCounts& counts = live_counts());

// What is live and what destroyed contexts took with them (leaks too):
// "still live in the driver: ...; reclaimed by destroyed contexts: ...".
std::string leftovers_report();

// Success when nothing the tests made is alive in the driver or was
// reclaimed from it, else a failure with leftovers_report(). Synchronise
// first: queued frees count until they have run.
::testing::AssertionResult nothing_live();

// Waits until no stream work is queued in the driver.
void wait_for_queued_work();

// The count that a failed call of the release entry point `entry` leaves one
// higher (the object stays alive, by design), or null for calls that release
// nothing. (cuMemFree_v2 of a mapped buffer leaves mapped_buffers higher
// instead.)
uint64_t SubdrvLiveCounts::*count_released_by(std::string_view entry);

inline bool is_release_call(std::string_view entry) {
  return count_released_by(entry) != nullptr;
}

}  // namespace substitute_control
