// Splits PTX text into tokens: words (opcodes with their dotted qualifiers,
// directives, registers, names), numbers, strings and punctuation, each with
// its line. Comments are dropped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ptx {

enum class TokenKind { word, number, string, punct, end };

struct Token {
  TokenKind kind = TokenKind::end;
  std::string_view text;
  uint32_t line = 0;
  bool is(std::string_view punct) const { return kind == TokenKind::punct && text == punct; }
};

// The last token is always TokenKind::end. Throws Refusal on a stray character
// or an unterminated comment or string.
std::vector<Token> lex(std::string_view text);

}  // namespace ptx
