// A stand-in algorithm slot for tests of entry_point: it records what it was
// given and releases its shares like the real slot (stream, then module).
#pragma once

#include <optional>
#include <string>

#include "invector_faster/slot.hpp"

namespace spy_slot {

inline constexpr const char* kDeclined = "spy: declined";

struct Record {
  int calls = 0;
  // The hyperparameters received, as JSON text, or "absent".
  std::string hyperparameters;
  const void* challenge = nullptr;
  invector_faster::HostCallback callback{};
  const void* host_record = nullptr;
};

// What the next calls do: return kDeclined, or panic after taking the shares.
inline bool panic_in_solve = false;
inline Record record;

}  // namespace spy_slot
