// The fake runtime's state, shared by its entry points.
#pragma once

namespace fake_cudart {

void note_call(const char* entry);

}  // namespace fake_cudart
