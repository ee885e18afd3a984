// Whether a word is an opcode of the PTX ISA at all: the line between an
// instruction this translator does not support and text that is not PTX.
#pragma once

#include <string_view>

namespace ptx {

bool is_ptx_opcode(std::string_view opcode);

}  // namespace ptx
