// How the process ends when a device allocation would pass the context's
// device-memory limit: status 82, at once.
#pragma once

namespace nuvex::detail {

inline constexpr int memory_limit_exit_status = 82;

[[noreturn]] void end_process_at_memory_limit();

}  // namespace nuvex::detail
