// The parsed module: what the text declares and the instructions of each
// function body, in order, with the line of each. Opcode qualifiers stay
// words here; lowering gives them their meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ptx {

enum class Space { reg, sreg, param, global, constant, shared, local, generic };

struct Operand {
  enum class Kind {
    reg,          // a register, special register or any other name (label, variable, function)
    integer,      // integer immediate
    float_bits,   // 0fXXXXXXXX: value holds the f32 bits
    double_bits,  // 0dXXXX... or a decimal literal: value holds the f64 bits
    address,      // [name+offset], [name], [offset]
    vector,       // {a, b, ...}
    list,         // (a, b, ...) of a call
    sink,         // _
  };
  Kind kind = Kind::reg;
  std::string name;     // reg, address base (empty for [imm]); pred pair: the first name
  std::string second;   // the q of a p|q destination ("_" allowed)
  int64_t offset = 0;   // address offset, or name+offset in mov/cvta
  uint64_t value = 0;   // immediates
  bool negated = false; // !p
  std::vector<Operand> elements;
};

struct Instruction {
  uint32_t line = 0;
  uint32_t source_line = 0;  // the .loc line in force, else 0
  std::string guard;         // predicate register, empty when unguarded
  bool guard_negated = false;
  std::string opcode;                  // "ld"
  std::vector<std::string> qualifiers; // {"global", "u8"}
  std::vector<Operand> operands;
  bool has(std::string_view qualifier) const {
    for (const auto& q : qualifiers)
      if (q == qualifier) return true;
    return false;
  }
};

struct Initializer {
  enum class Kind { integer, float_bits, double_bits, address };
  Kind kind = Kind::integer;
  uint64_t value = 0;
  std::string symbol;  // address: variable or function name
  int64_t offset = 0;
};

// A .reg, .param, .global, .const, .shared or .local declaration.
struct Variable {
  uint32_t line = 0;
  Space space = Space::reg;
  std::string type;        // "b32", "f32", "pred", ...
  uint32_t vector = 1;     // .v2/.v4 registers
  uint32_t align = 0;      // 0: the type's natural alignment
  std::string name;
  std::optional<uint64_t> count;  // [N]; present but unsized ([]) as 0 with unsized
  bool array = false;
  bool unsized = false;
  uint32_t range = 0;      // %r<N>: N registers %r0..%r(N-1)
  bool is_extern = false;
  bool visible = false;
  std::vector<Initializer> init;
};

struct Statement {
  enum class Kind { instruction, label, declaration, scope_begin, scope_end };
  Kind kind = Kind::instruction;
  Instruction instruction;
  Variable declaration;
  std::string label;
  uint32_t line = 0;
};

struct Function {
  uint32_t line = 0;
  bool is_entry = false;
  bool has_body = false;
  std::string name;
  std::vector<Variable> returns;
  std::vector<Variable> params;
  std::vector<Statement> body;
};

struct ParsedModule {
  uint32_t version_major = 0, version_minor = 0;
  uint32_t version_line = 0;
  uint32_t target_sm = 0;
  uint32_t target_line = 0;
  std::vector<Variable> variables;  // module scope
  std::vector<Function> functions;
};

// Bytes of one element of a declared type ("b8" 1, "f64" 8, "pred" 1); 0 for
// an unknown type.
uint32_t type_bytes(std::string_view type);

}  // namespace ptx
