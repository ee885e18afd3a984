// NUVEX_RETURN_IF_ERROR(step): runs a step that yields a DriverResult
// (binding, the parked-error check, a driver call) and, when it failed,
// returns its DriverError from the enclosing function.
#pragma once

#include <expected>
#include <utility>

#define NUVEX_RETURN_IF_ERROR(step)                                   \
  do {                                                                \
    if (auto nuvex_step_outcome = (step); !nuvex_step_outcome) {      \
      return std::unexpected(std::move(nuvex_step_outcome).error());  \
    }                                                                 \
  } while (false)
