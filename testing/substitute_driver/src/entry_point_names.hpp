// The names of all driver entry points, from the shared entry-point list.
#pragma once

#include <string_view>

namespace subdrv {

inline constexpr std::string_view kEntryPointNames[] = {
#define NUVEX_DRIVER_ENTRY(name, return_type, params) #name,
#include SUBDRV_ENTRY_POINTS_DEF
#undef NUVEX_DRIVER_ENTRY
};

}  // namespace subdrv
