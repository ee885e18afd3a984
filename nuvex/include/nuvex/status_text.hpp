// The one-line text form that every status-code error of this layer shares:
// TypeName(SYMBOL, "description"), the description escaped so that the line
// stays printable ASCII whatever bytes a library hands back.
#pragma once

#include <string>
#include <string_view>

namespace nuvex {

// Appends text with printable ASCII kept, tab, line feed and carriage return
// as \t \n \r, the double quote, single quote and backslash after a
// backslash, and every other byte as \xNN (lowercase hexadecimal).
void append_escaped(std::string& out, std::string_view text);

// type_name(symbol, "escaped description").
std::string status_text_form(std::string_view type_name, std::string_view symbol,
                             std::string_view description);

}  // namespace nuvex
