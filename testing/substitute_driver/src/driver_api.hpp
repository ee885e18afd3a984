// The driver's C types (shared with the GPU layer) and the declarations of all
// driver entry points, so that every definition here is checked against the
// one list.
#pragma once

#include <nuvex/driver/types.hpp>

#include SUBDRV_ENTRY_POINTS_DEF

extern "C" {
#define SUBDRV_DECLARE_ENTRY(name, return_type, params) return_type name params;
NUVEX_DRIVER_ENTRY_POINTS(SUBDRV_DECLARE_ENTRY)
#undef SUBDRV_DECLARE_ENTRY
}

// Definitions of the driver's entry points carry this.
#define SUBDRV_EXPORT extern "C" __attribute__((visibility("default")))
