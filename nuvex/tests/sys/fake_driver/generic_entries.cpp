// Every driver entry point, weak: returns the set code and notes its name.
// custom_entries.cpp overrides the few whose out-values the tests read.
#include "control.h"
#include "nuvex/driver/driver_entry_points.def"

extern "C" CUresult fake_driver_note_call(const char* name);

#define NUVEX_FAKE_DRIVER_ENTRY(name, ret, params) \
  extern "C" [[gnu::weak]] ret name params { return fake_driver_note_call(#name); }
NUVEX_DRIVER_ENTRY_POINTS(NUVEX_FAKE_DRIVER_ENTRY)
#undef NUVEX_FAKE_DRIVER_ENTRY
