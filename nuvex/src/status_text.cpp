/*
 * Builds the one-line text of a status: type name, symbol and quoted description. Only the
 * description is escaped, so quotes or line breaks in a library's message cannot break the form.
 */
#include "nuvex/status_text.hpp"

#include <cstdio>

namespace nuvex {

void append_escaped(std::string& out, std::string_view text) {
  // Unsigned matters: a signed char of 0x80 or more would be negative and print as more than two
  // hex digits.
  for (unsigned char byte : text) {
    switch (byte) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte >= 0x20 && byte <= 0x7e) {
          out += static_cast<char>(byte);
        } else {
          // Backslash, x, two digits and the NUL fill all five places; byte 0x1b, for example,
          // becomes \x1b.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        }
    }
  }
}

std::string status_text_form(std::string_view type_name, std::string_view symbol,
                             std::string_view description) {
  std::string out(type_name);
  out += '(';
  out += symbol;
  out += ", \"";
  append_escaped(out, description);
  out += "\")";
  return out;
}

}  // namespace nuvex
