// NVRTC calls as fallible operations: each binds NVRTC on first use (a
// failure there is a panic), calls its entry point with local storage for the
// out-values, and returns the value on NVRTC_SUCCESS or an NvrtcError holding
// the status unchanged. Texts come back whole (NVRTC's size call, then the
// fill), without the terminating NUL.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nuvex/bound_library_report.hpp"
#include "nuvex/nvrtc/error.hpp"
#include "nuvex/nvrtc/types.hpp"

namespace nuvex::nvrtc::result {

// nvrtcVersion: (major, minor).
NvrtcResult<std::pair<int, int>> version();
// The NVRTC file the search bound and nvrtcVersion's version (patch 0).
NvrtcResult<BoundLibrary> bound_library();
// nvrtcGetSupportedArchs, e.g. {50, 52, ..., 90}.
NvrtcResult<std::vector<int>> supported_archs();

// nvrtcCreateProgram without headers; source and name must be NUL-terminated.
NvrtcResult<nvrtcProgram> create_program(const char* source, const char* name);
NvrtcResult<void> destroy_program(nvrtcProgram program);
NvrtcResult<void> compile_program(nvrtcProgram program, std::span<const char* const> options);
NvrtcResult<std::string> get_program_log(nvrtcProgram program);
NvrtcResult<std::string> get_ptx(nvrtcProgram program);
NvrtcResult<std::vector<char>> get_cubin(nvrtcProgram program);

}  // namespace nuvex::nvrtc::result
