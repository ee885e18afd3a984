// The names of all driver entry points, from the shared entry-point list.
#pragma once

#include <string_view>

#include SUBDRV_ENTRY_POINTS_DEF

namespace subdrv {

#define SUBDRV_ENTRY_NAME(name, return_type, params) #name,
inline constexpr std::string_view kEntryPointNames[] = {NUVEX_DRIVER_ENTRY_POINTS(SUBDRV_ENTRY_NAME)};
#undef SUBDRV_ENTRY_NAME

}  // namespace subdrv
