// The profile's format, defined once for the pass (which emits the records
// and writes the manifests and lines files) and the runtime (which walks the
// records and writes the count file): the sections, a module's and a
// function's record, the head of a calling context as woven code reads it,
// and the first line of each file, which carries its version. A module's
// identity is the hash of its manifest's rows; the count file carries it per
// module, so that counts are never read against another build's costs or
// keys (report/fuel_profile.py reads these versions).
#pragma once

#include <stdint.h>

// Macros, so that the runtime can name the linker's bounds of a section.
#define METERING_PROFILE_RECORDS_SECTION "__metering_profile"
#define METERING_PROFILE_COUNTS_SECTION "__metering_profile_counts"
#define METERING_SECTION_START(section) "__start_" section
#define METERING_SECTION_STOP(section) "__stop_" section

#define METERING_MANIFEST_HEADER "# metering manifest 2"
#define METERING_LINES_HEADER "# metering lines 1"
#define METERING_COUNT_FILE_HEADER "# metering profile 3"

namespace metering {

struct ProfiledModule;

// One per instrumented function, in manifest order. The pass builds this
// layout as { ptr, i64, ptr, ptr }.
struct ProfiledFunction {
  const char* name;
  uint64_t blocks;
  const ProfiledModule* module;  // whose functions hold this one
  uint64_t* counts;              // its first row's counter in the counts' section
};

// The start of a calling context as the woven entry reads it: a hit of the
// one-entry cache (the context last entered from this one is the callee's)
// costs two loads and a compare; anything else asks the runtime.
struct CallingContext {
  const ProfiledFunction* function;  // null for a thread's root
  CallingContext* last_entered;      // never null: the runtime's empty context at first
  uint64_t* counts;                  // one per block of the function
};

// One per module, in the records' section. The pass builds this layout as
// { ptr, i64, ptr, i64, ptr }.
struct ProfiledModule {
  const char* source;
  uint64_t identity;  // the manifest's
  const ProfiledFunction* functions;
  uint64_t function_count;
  uint64_t* counts;  // one per manifest row, in the counts' section
};

}  // namespace metering
