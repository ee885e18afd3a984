/*
 * Scans the text once from front to back, alternating between skipping space and comments and
 * cutting one token at the current position. The position and the line number are the only state
 * that moves, and the skipping step counts the newlines. Tokens are views into the input, so the
 * text must outlive them. Input that fits no token ends the scan through refuse_invalid.
 */
#include "lexer.hpp"

#include <cctype>
#include <string>

#include "syntax_error.hpp"

namespace ptx {
namespace {

// The cast matters: a negative char passed to the ctype functions is undefined behaviour. '%' can
// start a word but not continue one.
bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '%'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    while (skip_space_and_comments()) {
      tokens.push_back(next());
    }
    tokens.push_back({TokenKind::end, {}, line_});
    return tokens;
  }

 private:
  // Past the end this gives '\0', which matches none of the characters tested for, so lookahead
  // needs no bounds check of its own.
  char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // False at the end of the text.
  bool skip_space_and_comments() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '/' && peek(1) == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        // Kept so that the refusal names the line where the comment opened, not the last line of
        // the text.
        uint32_t start = line_;
        pos_ += 2;
        while (pos_ < text_.size() && !(text_[pos_] == '*' && peek(1) == '/')) {
          if (text_[pos_] == '\n') ++line_;
          ++pos_;
        }
        if (pos_ >= text_.size()) refuse_invalid(start, "unterminated comment");
        pos_ += 2;
      } else {
        return true;
      }
    }
    return false;
  }

  Token next() {
    size_t start = pos_;
    char c = text_[pos_];
    // A word holds its dotted qualifiers (ld.global.u8, %tid.x, .reg) and
    // the "::" of hints such as .L2::cache_hint.
    if (word_start(c) || (c == '.' && (word_start(peek(1))))) {
      ++pos_;
      while (pos_ < text_.size()) {
        char d = text_[pos_];
        if (word_char(d)) {
          ++pos_;
        } else if (d == '.' && word_char(peek(1))) {
          // Only the dot is consumed, as the next character is already known to continue the word.
          // A dot or colon with no word character behind it stays outside, so "done:" gives the
          // word "done" and then ":".
          ++pos_;
        } else if (d == ':' && peek(1) == ':' && word_char(peek(2))) {
          pos_ += 2;
        } else {
          break;
        }
      }
      return make(TokenKind::word, start);
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // In these forms 'e' is a digit, not an exponent, so a sign after it ends the number:
      // "0x1E+2" gives "0x1E", "+", "2", while "1e+5" is one token.
      bool hex_like = c == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'f' || peek(1) == 'F' ||
                                   peek(1) == 'd' || peek(1) == 'D');
      ++pos_;
      while (pos_ < text_.size()) {
        char d = text_[pos_];
        if (std::isalnum(static_cast<unsigned char>(d)) || d == '.') {
          ++pos_;
        } else if ((d == '+' || d == '-') && !hex_like && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E')) {
          ++pos_;
        } else {
          break;
        }
      }
      return make(TokenKind::number, start);
    }
    if (c == '"') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        // Skips the backslash so that an escaped quote does not end the string. The newline test
        // comes after this step, so an escaped newline is refused too; strings therefore never
        // span lines.
        if (text_[pos_] == '\\') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n') refuse_invalid(line_, "unterminated string");
        ++pos_;
      }
      if (pos_ >= text_.size()) refuse_invalid(line_, "unterminated string");
      ++pos_;
      // The token's text keeps its quotes and its escapes as written.
      return make(TokenKind::string, start);
    }
    static constexpr std::string_view punctuation = ",;:()[]{}+-@!<>=|~*/&^";
    if (punctuation.find(c) != std::string_view::npos) {
      // Two-character operators of constant expressions.
      if ((c == '<' && peek(1) == '<') || (c == '>' && peek(1) == '>')) {
        pos_ += 2;
      } else {
        ++pos_;
      }
      return make(TokenKind::punct, start);
    }
    refuse_invalid(line_, std::string("unexpected character '") + c + "'");
  }

  Token make(TokenKind kind, size_t start) const { return {kind, text_.substr(start, pos_ - start), line_}; }

  std::string_view text_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
};

}  // namespace

std::vector<Token> lex(std::string_view text) { return Lexer(text).run(); }

}  // namespace ptx
