// Parses the tokens of a PTX module into its declarations and function
// bodies. Refuses text that is not PTX (Refusal, invalid_ptx, with the line);
// it does not judge whether an instruction is supported.
#pragma once

#include <string_view>

#include "ast.hpp"

namespace ptx {

ParsedModule parse(std::string_view text);

}  // namespace ptx
