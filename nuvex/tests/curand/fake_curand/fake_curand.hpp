// The fake cuRAND's state, shared by its entry points.
#pragma once

#include <cstddef>

#include "nuvex/curand/types.hpp"

namespace fake_curand {

// Notes the call and gives the status set for `entry`.
nuvex::curand::curandStatus_t note_call(const char* entry);

}  // namespace fake_curand
