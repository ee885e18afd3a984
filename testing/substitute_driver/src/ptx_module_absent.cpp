// The driver built without the PTX translator: no text is PTX to it.
#include "ptx_module.hpp"

#include "result_codes.hpp"

namespace subdrv {

bool is_ptx_text(const char*) { return false; }

int compile_ptx(std::string_view, ModuleParts&, JitReport&) { return kInvalidImage; }

}  // namespace subdrv
