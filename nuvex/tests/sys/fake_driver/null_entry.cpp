// cuProfilerStop exists in this variant but its address is null: an ifunc
// whose resolver answers null, which the loader reports without an error.
#include "nuvex/driver/types.hpp"

extern "C" {
[[gnu::used]] static void* resolve_to_null() { return nullptr; }
CUresult cuProfilerStop() __attribute__((ifunc("resolve_to_null")));
}
