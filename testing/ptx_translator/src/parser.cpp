/*
 * Reads PTX text by recursive descent over the token list that lex() produces: the module header
 * first, then top-level items until the end token, all collected in one ParsedModule. The rules
 * share a single cursor that only moves forward, so choices are made by peeking, at most one token
 * past the current one. A function body becomes a flat statement list in which nested blocks are
 * marked by scope statements. Bad syntax ends the parse through fail(), which does not return, so
 * a caller gets either a whole module or none.
 */
#include "parser.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#include "lexer.hpp"
#include "syntax_error.hpp"

namespace ptx {

// Size in bytes of a type name given without its leading dot. Zero means the name is not a type,
// and variable_declaration() uses that result to tell types from other qualifiers. A packed pair
// counts both halves, so f16x2 is 4.
uint32_t type_bytes(std::string_view type) {
  if (type == "pred" || type == "b8" || type == "u8" || type == "s8") return 1;
  if (type == "b16" || type == "u16" || type == "s16" || type == "f16" || type == "bf16") return 2;
  if (type == "b32" || type == "u32" || type == "s32" || type == "f32" || type == "f16x2" || type == "bf16x2")
    return 4;
  if (type == "b64" || type == "u64" || type == "s64" || type == "f64") return 8;
  if (type == "b128") return 16;
  return 0;
}

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A literal as raw bits: the integer itself, a single-precision pattern in the low 32 bits when
// only is_float is set, or a double pattern when is_double is set as well.
struct Number {
  bool is_float = false;
  bool is_double = false;  // a 0d literal or a decimal one
  uint64_t bits = 0;
};

// The prefixed forms are tested before the search for '.', 'e' or 'E', because hex digits may
// contain an E: 0x1E has to give 30, not be tried as a decimal float. Returns nothing for text
// that is malformed or does not fit 64 bits.
std::optional<Number> read_number(std::string_view text) {
  Number n;
  auto digits = [&](std::string_view s, int base) -> std::optional<uint64_t> {
    if (!s.empty() && (s.back() == 'U' || s.back() == 'u')) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // Stopping short of the end means a character that is no digit in this base, so 0b102 is
    // refused instead of being read as 2.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
  };
  // The digits are the bit pattern, not a value: 0f3F800000 gives bits 0x3F800000, which is 1.0.
  // The length of ten counts the two prefix characters, so shortened patterns are refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'f' || text[1] == 'F')) {
    auto v = digits(text.substr(2), 16);
    if (!v || text.size() != 10) return std::nullopt;
    n.is_float = true;
    n.bits = *v;
    return n;
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'd' || text[1] == 'D')) {
    auto v = digits(text.substr(2), 16);
    if (!v || text.size() != 18) return std::nullopt;
    n.is_float = n.is_double = true;
    n.bits = *v;
    return n;
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    auto v = digits(text.substr(2), 16);
    if (!v) return std::nullopt;
    n.bits = *v;
    return n;
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    auto v = digits(text.substr(2), 2);
    if (!v) return std::nullopt;
    n.bits = *v;
    return n;
  }
  // A decimal float is converted to double and stored as that double's bits, so 1.5 gives
  // 0x3FF8000000000000.
  if (text.find_first_of(".eE") != std::string_view::npos) {
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    n.is_float = n.is_double = true;
    n.bits = std::bit_cast<uint64_t>(d);
    return n;
  }
  // A leading zero selects octal, so 017 is 15, while a lone 0 takes the decimal path.
  auto v = text.size() > 1 && text[0] == '0' ? digits(text.substr(1), 8) : digits(text, 10);
  if (!v) return std::nullopt;
  n.bits = *v;
  return n;
}

// Instruction families whose operand syntax (texture and surface handles,
// matrix fragments, ...) only they use: this translator refuses them all.
bool has_unparsed_operands(std::string_view opcode) {
  static constexpr std::string_view families[] = {"tex", "tld4", "txq", "suld", "sust", "sured", "suq", "wmma",
                                                  "mma", "ldmatrix", "stmatrix", "movmatrix", "wgmma", "cp",
                                                  "mbarrier", "tensormap", "multimem", "istypep"};
  for (auto f : families)
    if (opcode == f) return true;
  return false;
}

// Holds the tokens and the cursor for one parse. A rule is entered with the cursor on its first
// token and leaves it just past its last one.
class Parser {
 public:
  explicit Parser(std::string_view text) : tokens_(lex(text)) {}

  ParsedModule run() {
    ParsedModule module;
    header(module);
    while (!at_end()) top_level_item(module);
    return module;
  }

 private:
  // ---- token access
  const Token& peek(size_t ahead = 0) const {
    // Reading past the last token yields that last token again, so lookahead needs no bounds
    // check. This depends on lex() closing its list with a token of kind end, which at_end() looks
    // for.
    size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool at_end() const { return peek().kind == TokenKind::end; }
  // Does not step beyond the end token, so a loop that only waits for some other token must also
  // test at_end() or it would spin forever. The returned reference stays valid because the token
  // list does not change during the parse.
  const Token& take() {
    const Token& t = peek();
    if (!at_end()) ++pos_;
    return t;
  }
  bool accept(std::string_view punct) {
    if (peek().is(punct)) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool accept_word(std::string_view word) {
    if (peek().kind == TokenKind::word && peek().text == word) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The reported line is that of the current token, so a rule that wants to point at a bad token
  // has to call this before taking it, as unary() does.
  [[noreturn]] void fail(const std::string& reason) const { refuse_invalid(peek().line, reason); }
  [[noreturn]] void unexpected(std::string_view wanted) const {
    if (at_end()) fail("expected " + std::string(wanted) + " before the end of the text");
    fail("expected " + std::string(wanted) + ", found " + quoted(peek().text));
  }
  void expect(std::string_view punct) {
    if (!accept(punct)) unexpected(quoted(punct));
  }
  std::string_view word(std::string_view what) {
    if (peek().kind != TokenKind::word) unexpected(what);
    return take().text;
  }
  // Gives the two's complement bits of the signed result: -1 comes back as the largest 64-bit
  // value. Range checks are left to the caller.
  uint64_t integer(std::string_view what) {
    int64_t v = constant_expression(what);
    return static_cast<uint64_t>(v);
  }

  // Integer constant expressions: unary - ~ !, * / %, + -, << >>, & ^ |.
  int64_t constant_expression(std::string_view what) { return binary(0, what); }
  // A larger number binds tighter. The result -1 makes binary() stop, which is how a comma, a
  // closing bracket or a semicolon ends an expression.
  static int precedence(const Token& t) {
    if (t.kind != TokenKind::punct) return -1;
    if (t.text == "|") return 1;
    if (t.text == "^") return 2;
    if (t.text == "&") return 3;
    if (t.text == "<<" || t.text == ">>") return 4;
    if (t.text == "+" || t.text == "-") return 5;
    if (t.text == "*" || t.text == "/") return 6;
    return -1;
  }
  // Precedence climbing: consumes operators that bind at least as tightly as min_precedence. In
  // 2+3*4 the right side of + is read with minimum 6, takes 3*4 whole, and the result is 14.
  int64_t binary(int min_precedence, std::string_view what) {
    int64_t left = unary(what);
    while (true) {
      int p = precedence(peek());
      if (p < 0 || p < min_precedence) break;
      std::string_view op = take().text;
      // Asking for p + 1 on the right makes equal operators group to the left: 10-4-3 is (10-4)-3
      // = 3, not 10-(4-3) = 9.
      uint64_t l = static_cast<uint64_t>(left), r = static_cast<uint64_t>(binary(p + 1, what));
      // Operations that can overflow run on the unsigned copies, where they wrap instead of being
      // undefined. Shift counts of 64 or more are undefined in C++ too, so they get explicit
      // results; a negative count becomes a huge unsigned one and lands there as well. Right shift
      // works on the signed value and keeps its sign.
      if (op == "|") left = static_cast<int64_t>(l | r);
      else if (op == "^") left = static_cast<int64_t>(l ^ r);
      else if (op == "&") left = static_cast<int64_t>(l & r);
      else if (op == "<<") left = r >= 64 ? 0 : static_cast<int64_t>(l << r);
      else if (op == ">>") left = r >= 64 ? (left < 0 ? -1 : 0) : left >> r;
      else if (op == "+") left = static_cast<int64_t>(l + r);
      else if (op == "-") left = static_cast<int64_t>(l - r);
      else if (op == "*") left = static_cast<int64_t>(l * r);
      else {
        if (r == 0) fail("division by zero in a constant expression");
        // Dividing the smallest int64_t by -1 overflows, so a divisor of -1 is turned into an
        // unsigned negation. Other divisions are signed and truncate toward zero: -7/2 is -3.
        left = static_cast<int64_t>(r == static_cast<uint64_t>(-1) ? -l : static_cast<uint64_t>(left / static_cast<int64_t>(r)));
      }
    }
    return left;
  }
  // Prefix operators recurse into unary() and not binary(), so they bind tighter than any infix
  // operator: -2+3 is 1, not -5. Negation goes through unsigned arithmetic because the smallest
  // int64_t has no positive counterpart.
  int64_t unary(std::string_view what) {
    if (accept("-")) return static_cast<int64_t>(0 - static_cast<uint64_t>(unary(what)));
    if (accept("~")) return ~unary(what);
    if (accept("!")) return unary(what) == 0 ? 1 : 0;
    if (accept("(")) {
      int64_t v = constant_expression(what);
      expect(")");
      return v;
    }
    if (peek().kind != TokenKind::number) unexpected(what);
    auto n = read_number(peek().text);
    if (!n) fail("malformed number " + quoted(peek().text));
    if (n->is_float) fail("a floating-point literal where " + std::string(what) + " is expected");
    take();
    // Literals above the signed range keep their bits and turn negative, so 0xFFFFFFFFFFFFFFFF is
    // -1 from here on.
    return static_cast<int64_t>(n->bits);
  }

  // ---- module header
  void header(ParsedModule& module) {
    if (peek().kind != TokenKind::word || peek().text != ".version") fail("the text must start with .version");
    module.version_line = take().line;
    std::string_view v = peek().text;
    if (peek().kind != TokenKind::number) unexpected("a version number");
    take();
    // The lexer delivers the version as one number token, which is split here by hand: 7.8 must
    // become major 7 and minor 8, and not a floating-point value.
    auto dot = v.find('.');
    if (dot == std::string_view::npos) fail("malformed .version " + quoted(v));
    auto major = v.substr(0, dot), minor = v.substr(dot + 1);
    if (std::from_chars(major.data(), major.data() + major.size(), module.version_major).ptr !=
            major.data() + major.size() ||
        std::from_chars(minor.data(), minor.data() + minor.size(), module.version_minor).ptr !=
            minor.data() + minor.size())
      fail("malformed .version " + quoted(v));
    if (!accept_word(".target")) unexpected(".target");
    module.target_line = peek().line;
    bool first = true;
    do {
      // The first name in the list has to be an sm_ target; the known option words are accepted
      // only after it.
      std::string_view t = word("a target name");
      if (t.starts_with("sm_")) {
        // Trailing letters are cut off before the conversion, so sm_90a gives target_sm 90.
        std::string_view digits = t.substr(3);
        while (!digits.empty() && !std::isdigit(static_cast<unsigned char>(digits.back()))) digits.remove_suffix(1);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), module.target_sm).ptr !=
            digits.data() + digits.size())
          fail("unknown target " + quoted(t));
      } else if (first) {
        fail("unknown target " + quoted(t));
      } else if (t != "texmode_unified" && t != "texmode_independent" && t != "debug" && t != "map_f64_to_f32") {
        fail("unknown target option " + quoted(t));
      }
      first = false;
    } while (accept(","));
    // The directive may be left out; when it is there, its value has to be 64.
    if (accept_word(".address_size")) {
      if (integer("an address size") != 64) fail("only .address_size 64 is supported");
    }
  }

  // ---- top level
  void top_level_item(ParsedModule& module) {
    // Serves only to collect the visible flag while the prefixes are read. Variables receive both
    // flags; for a function the prefixes are used just to refuse an .extern that has a body.
    Variable linkage;
    bool is_extern = false;
    while (true) {
      if (accept_word(".visible")) linkage.visible = true;
      else if (accept_word(".extern")) is_extern = true;
      else if (accept_word(".weak") || accept_word(".common")) linkage.visible = true;
      else break;
    }
    const Token& t = peek();
    if (t.kind != TokenKind::word) unexpected("a directive");
    if (t.text == ".entry" || t.text == ".func") {
      Function f = function();
      if (is_extern && f.has_body) refuse_invalid(f.line, ".extern function with a body");
      module.functions.push_back(std::move(f));
    } else if (t.text == ".global" || t.text == ".const" || t.text == ".shared") {
      Variable v = variable_declaration();
      v.is_extern = is_extern;
      v.visible = linkage.visible;
      module.variables.push_back(std::move(v));
      // variable_declaration() stops before the terminator, because the same rule also serves
      // parameters, which end in a comma or a parenthesis.
      expect(";");
    } else if (t.text == ".file") {
      skip_line();
    } else if (t.text == ".section") {
      take();
      word("a section name");
      skip_braces();
    } else if (t.text == ".pragma" || t.text == ".alias") {
      skip_statement();
    } else if (t.text == ".local") {
      fail(".local variables are only allowed inside functions");
    } else {
      fail("unknown directive " + quoted(t.text));
    }
  }

  // For directives without a closing semicolon: the line number stored in the tokens is the only
  // sign of where they end. The first token is taken unconditionally.
  void skip_line() {
    uint32_t line = take().line;
    while (!at_end() && peek().line == line) take();
  }
  void skip_statement() {
    while (!at_end() && !peek().is(";")) take();
    expect(";");
  }
  void skip_braces() {
    expect("{");
    int depth = 1;
    while (depth > 0) {
      // Needed for termination: take() stays on the end token, so the depth would never reach
      // zero.
      if (at_end()) fail("unbalanced braces");
      const Token& t = take();
      if (t.is("{")) ++depth;
      if (t.is("}")) --depth;
    }
  }

  // [.align N] .type name[N] | .type name<N> | ... for any space.
  Variable variable_declaration() {
    Variable v;
    v.line = peek().line;
    std::string_view space = word("a state space");
    if (space == ".reg") v.space = Space::reg;
    else if (space == ".param") v.space = Space::param;
    else if (space == ".global") v.space = Space::global;
    else if (space == ".const") v.space = Space::constant;
    else if (space == ".shared") v.space = Space::shared;
    else if (space == ".local") v.space = Space::local;
    else fail("unknown state space " + quoted(space));
    while (peek().kind == TokenKind::word && peek().text.starts_with(".")) {
      std::string_view q = take().text;
      if (q == ".align") {
        uint64_t a = integer("an alignment");
        // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8 and is
        // refused. Zero would pass that test, hence the separate check.
        if (a == 0 || (a & (a - 1)) != 0) fail("alignment must be a power of two");
        v.align = static_cast<uint32_t>(a);
      } else if (q == ".v2" || q == ".v4" || q == ".v8") {
        // The digit after ".v" is the element count, so .v4 stores 4.
        v.vector = static_cast<uint32_t>(q[2] - '0');
      } else if (q == ".ptr" || q == ".global" || q == ".shared" || q == ".const" || q == ".local") {
        // .ptr attributes of kernel parameters say where a pointer points:
        // nothing for a CPU.
      } else if (type_bytes(q.substr(1)) != 0) {
        if (!v.type.empty()) fail("two types in one declaration");
        v.type = std::string(q.substr(1));
      } else {
        fail("unknown qualifier " + quoted(q) + " in a declaration");
      }
    }
    if (v.type.empty()) unexpected("a type");
    v.name = std::string(word("a name"));
    if (accept("<")) {
      if (v.space != Space::reg) fail("a register range outside .reg");
      v.range = static_cast<uint32_t>(integer("a register count"));
      expect(">");
    }
    while (accept("[")) {
      v.array = true;
      if (accept("]")) {
        // An empty pair of brackets leaves the length open. The stored count of 0 is still a
        // present value, so a following dimension multiplies it and the total stays 0.
        v.unsized = true;
        v.count = 0;
        continue;
      }
      uint64_t n = integer("an array size");
      // Dimensions collapse into one total: [2][3] stores 2, then 2*3 = 6. The condition asks
      // whether a count is present, not whether it is nonzero.
      v.count = v.count ? *v.count * n : n;
      expect("]");
    }
    if (accept("=")) {
      if (v.space != Space::global && v.space != Space::constant)
        fail("only .global and .const variables take initializers");
      initializer(v.init);
    }
    return v;
  }

  // Nested braces are flattened in reading order, so {{1, 2}, {3, 4}} appends 1, 2, 3, 4 and the
  // row structure is not kept. Empty braces append nothing.
  void initializer(std::vector<Initializer>& out) {
    if (accept("{")) {
      if (!peek().is("}")) {
        do initializer(out);
        while (accept(","));
      }
      expect("}");
      return;
    }
    Initializer init;
    // A name stands for the address of a variable, written plain or as generic(name). What follows
    // a plus is a full constant expression, so name+8-4 stores offset 4.
    if (peek().kind == TokenKind::word) {
      std::string_view w = take().text;
      init.kind = Initializer::Kind::address;
      if (w == "generic") {
        expect("(");
        init.symbol = std::string(word("a variable name"));
        expect(")");
      } else {
        init.symbol = std::string(w);
      }
      if (accept("+")) init.offset = constant_expression("an offset");
      out.push_back(std::move(init));
      return;
    }
    // Floats are kept as bit patterns while the minus of constant expressions is integer
    // arithmetic, so a signed float is refused here with a message that says how to write it.
    if (peek().is("-") && peek(1).kind == TokenKind::number) {
      auto n = read_number(peek(1).text);
      if (n && n->is_float) fail("a negative floating-point literal must be written as its bits");
    }
    if (peek().kind == TokenKind::number) {
      // The token is only inspected at first. An integer stays unconsumed and falls through to
      // constant_expression(), so that 4*2 is read whole and not cut off after the 4.
      auto n = read_number(peek().text);
      if (!n) fail("malformed number " + quoted(peek().text));
      if (n->is_float) {
        take();
        init.kind = n->is_double ? Initializer::Kind::double_bits : Initializer::Kind::float_bits;
        init.value = n->bits;
        out.push_back(init);
        return;
      }
    }
    init.value = static_cast<uint64_t>(constant_expression("a value"));
    out.push_back(init);
  }

  // ---- functions
  Function function() {
    Function f;
    f.line = peek().line;
    f.is_entry = take().text == ".entry";
    if (!f.is_entry && peek().is("(")) f.returns = parameter_list();
    f.name = std::string(word("a function name"));
    if (peek().is("(")) f.params = parameter_list();
    // Performance directives between the parameters and the body.
    while (peek().kind == TokenKind::word && peek().text.starts_with(".")) {
      std::string_view d = take().text;
      if (d == ".maxntid" || d == ".reqntid" || d == ".minnctapersm" || d == ".maxnreg" || d == ".maxnctapersm" ||
          d == ".reqnctapercluster" || d == ".maxclusterrank" || d == ".explicitcluster") {
        if (peek().kind == TokenKind::number) {
          // The numbers are parsed to check their syntax and to step over them; their values are
          // dropped.
          do integer("a number");
          while (accept(","));
        }
      } else if (d == ".noreturn") {
      } else if (d == ".pragma") {
        skip_statement();
      } else {
        fail("unknown function directive " + quoted(d));
      }
    }
    // A semicolon in place of a body makes this a mere declaration, and has_body stays unset.
    if (accept(";")) return f;
    f.has_body = true;
    expect("{");
    body(f.body);
    return f;
  }

  std::vector<Variable> parameter_list() {
    std::vector<Variable> params;
    expect("(");
    if (accept(")")) return params;
    do {
      // Checked up front because variable_declaration() would accept the other state spaces too.
      if (peek().kind != TokenKind::word || (peek().text != ".param" && peek().text != ".reg"))
        unexpected("a parameter");
      params.push_back(variable_declaration());
    } while (accept(","));
    expect(")");
    return params;
  }

  // Statements up to the closing brace of the body; nested blocks become
  // scope_begin/scope_end.
  void body(std::vector<Statement>& out) {
    int depth = 1;
    // Line given by the latest .loc, or 0 before the first one. It is copied into each instruction
    // that follows and carries on across nested blocks.
    uint32_t source_line = 0;
    while (true) {
      if (at_end()) fail("missing '}' at the end of a function body");
      const Token& t = peek();
      Statement s;
      s.line = t.line;
      if (t.is("{")) {
        take();
        ++depth;
        s.kind = Statement::Kind::scope_begin;
        out.push_back(std::move(s));
        continue;
      }
      if (t.is("}")) {
        take();
        if (--depth == 0) return;
        s.kind = Statement::Kind::scope_end;
        out.push_back(std::move(s));
        continue;
      }
      if (t.kind == TokenKind::word && t.text == ".loc") {
        take();
        integer("a file index");
        source_line = static_cast<uint32_t>(integer("a line"));
        // The directive has no terminator, so the remaining tokens on its line are dropped,
        // stopping early at a semicolon or closing brace.
        uint32_t line = t.line;
        while (!at_end() && peek().line == line && !peek().is(";") && !peek().is("}")) take();
        continue;
      }
      if (t.kind == TokenKind::word && t.text == ".file") {
        skip_line();
        continue;
      }
      if (t.kind == TokenKind::word && t.text == ".pragma") {
        skip_statement();
        continue;
      }
      if (t.kind == TokenKind::word &&
          (t.text == ".reg" || t.text == ".local" || t.text == ".shared" || t.text == ".param" ||
           t.text == ".global" || t.text == ".const" || t.text == ".extern")) {
        bool is_extern = accept_word(".extern");
        Variable first = variable_declaration();
        first.is_extern = is_extern;
        // Further names after a comma share the qualifiers of the first, so each starts as a copy
        // of it and then gets its own line and name.
        std::vector<Variable> declared{first};
        // .reg .b32 a, b, c;
        while (accept(",")) {
          Variable more = first;
          more.line = peek().line;
          more.name = std::string(word("a name"));
          // Cleared because the copy carries the first name's range: in "a<4>, b" the second
          // variable must not become a range of 4.
          more.range = 0;
          if (accept("<")) {
            more.range = static_cast<uint32_t>(integer("a register count"));
            expect(">");
          }
          declared.push_back(std::move(more));
        }
        expect(";");
        // Each variable gets its own statement, so users of the list do not have to deal with
        // grouped declarations.
        for (auto& v : declared) {
          Statement decl;
          decl.kind = Statement::Kind::declaration;
          decl.line = v.line;
          decl.declaration = std::move(v);
          out.push_back(std::move(decl));
        }
        continue;
      }
      // A label and an instruction both start with a word, so only the colon after it tells them
      // apart. This test therefore has to come before the instruction case, which takes whatever
      // is left.
      if (t.kind == TokenKind::word && peek(1).is(":")) {
        std::string_view name = take().text;
        take();
        if (accept_word(".callprototype")) {
          skip_statement();  // the signature is taken from each indirect call itself
          continue;
        }
        if (accept_word(".branchtargets")) {
          // Refused as unsupported and not as invalid, since the directive is proper PTX.
          refuse_unsupported(t.line, "unsupported directive .branchtargets");
        }
        s.kind = Statement::Kind::label;
        s.label = std::string(name);
        out.push_back(std::move(s));
        continue;
      }
      s.kind = Statement::Kind::instruction;
      s.instruction = instruction();
      s.instruction.source_line = source_line;
      out.push_back(std::move(s));
    }
  }

  Instruction instruction() {
    Instruction in;
    in.line = peek().line;
    // For @!%p1 the guard is stored as %p1 with guard_negated set.
    if (accept("@")) {
      in.guard_negated = accept("!");
      in.guard = std::string(word("a predicate"));
    }
    // A word with a leading dot is a directive; splitting it below would give an empty opcode.
    if (peek().kind != TokenKind::word || peek().text.starts_with(".")) unexpected("an instruction");
    std::string_view op = take().text;
    // The lexer keeps the dotted name together as one word. cvt.rn.f32.s32 splits into opcode cvt
    // and qualifiers rn, f32, s32, in that order, which matters where several types are given.
    size_t dot = op.find('.');
    in.opcode = std::string(op.substr(0, dot));
    while (dot != std::string_view::npos) {
      size_t next = op.find('.', dot + 1);
      in.qualifiers.emplace_back(op.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1));
      dot = next;
    }
    if (has_unparsed_operands(in.opcode)) {
      // Refused when lowered; their operand forms are not parsed.
      skip_statement();
      return in;
    }
    // Instructions without operands go straight to the semicolon and leave the list empty.
    if (!peek().is(";")) {
      do in.operands.push_back(operand());
      while (accept(","));
    }
    expect(";");
    return in;
  }

  // The first token picks the form: brackets for an address, braces for a vector, parentheses for
  // a call list, otherwise a name or a constant. Vectors and lists hold operands themselves, so
  // the rule calls itself for their elements.
  Operand operand() {
    Operand o;
    if (accept("[")) {
      o.kind = Operand::Kind::address;
      if (peek().kind == TokenKind::word) {
        o.name = std::string(take().text);
        // After a plus the sign is consumed, but a minus is left for constant_expression() to read
        // as negation, so [%rd1-8] gets offset -8.
        if (accept("+")) o.offset = constant_expression("an offset");
        else if (peek().is("-")) o.offset = constant_expression("an offset");
      } else {
        o.offset = constant_expression("an address");
      }
      expect("]");
      return o;
    }
    if (accept("{")) {
      o.kind = Operand::Kind::vector;
      do o.elements.push_back(operand());
      while (accept(","));
      expect("}");
      return o;
    }
    if (accept("(")) {
      o.kind = Operand::Kind::list;
      // A list may be empty, as in a call without arguments, whereas a vector needs at least one
      // element.
      if (!accept(")")) {
        do o.elements.push_back(operand());
        while (accept(","));
        expect(")");
      }
      return o;
    }
    if (accept("!")) {
      o = operand();
      // A plain name leaves the kind at its default, which this test takes to be reg. Integers,
      // addresses and the "_" sink are turned away here.
      if (o.kind != Operand::Kind::reg) fail("'!' applies to a predicate only");
      o.negated = true;
      return o;
    }
    if (peek().kind == TokenKind::word) {
      o.name = std::string(take().text);
      if (o.name == "_") {
        o.kind = Operand::Kind::sink;
      }
      // Two names joined by a bar, as in %p1|%p2, are one operand with two destinations: the first
      // goes to name, the other to second.
      if (accept("|")) o.second = std::string(word("a predicate"));
      if (accept("+")) o.offset = constant_expression("an offset");
      if (accept("[")) {
        // Added to the offset and not assigned, so name+8[4] ends up at 12.
        o.offset += constant_expression("an offset");
        expect("]");
      }
      return o;
    }
    if (peek().kind == TokenKind::number) {
      auto n = read_number(peek().text);
      if (!n) fail("malformed number " + quoted(peek().text));
      // As in initializer(), only a float is consumed here; an integer is left in place because it
      // may begin a longer expression.
      if (n->is_float) {
        take();
        o.kind = n->is_double ? Operand::Kind::double_bits : Operand::Kind::float_bits;
        o.value = n->bits;
        return o;
      }
    }
    if (peek().is("-") && peek(1).kind == TokenKind::number) {
      auto n = read_number(peek(1).text);
      if (n && n->is_float) fail("a negative floating-point literal must be written as its bits");
    }
    o.kind = Operand::Kind::integer;
    o.value = static_cast<uint64_t>(constant_expression("an operand"));
    return o;
  }

  std::vector<Token> tokens_;
  // Index of the next unread token. It is not moved back, so a rule must be sure of its choice
  // before it takes anything.
  size_t pos_ = 0;
};

}  // namespace

ParsedModule parse(std::string_view text) { return Parser(text).run(); }

}  // namespace ptx
