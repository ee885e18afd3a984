// The type qualifiers of instructions (.u32, .f64, .pred, ...) as kind and
// width, and the ones an instruction's qualifier list carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ast.hpp"

namespace ptx {

struct PtxType {
  enum class Kind { bits, unsigned_int, signed_int, floating, predicate };
  Kind kind = Kind::bits;
  uint32_t bits = 0;

  bool is_float() const { return kind == Kind::floating; }
  bool is_signed() const { return kind == Kind::signed_int; }
  bool is_unsigned() const { return kind == Kind::unsigned_int; }
  bool is_pred() const { return kind == Kind::predicate; }
  bool is_integer() const { return kind == Kind::unsigned_int || kind == Kind::signed_int || kind == Kind::bits; }
  uint32_t bytes() const { return bits == 1 ? 1 : bits / 8; }
};

// "u32" -> unsigned 32; "pred" -> predicate; nothing for other words.
std::optional<PtxType> type_from_word(std::string_view word);

// The qualifiers of an instruction that are types, in order.
std::vector<PtxType> instruction_types(const Instruction& in);

}  // namespace ptx
