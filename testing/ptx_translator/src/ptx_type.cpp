/*
 * Turns words such as u32 into a kind and a width, and picks the types out of an instruction's
 * qualifiers.
 */
#include "ptx_type.hpp"

#include <charconv>

namespace ptx {

std::optional<PtxType> type_from_word(std::string_view word) {
  if (word == "pred") return PtxType{PtxType::Kind::predicate, 1};
  if (word.size() < 2) return std::nullopt;
  PtxType t;
  switch (word[0]) {
    case 'b': t.kind = PtxType::Kind::bits; break;
    case 'u': t.kind = PtxType::Kind::unsigned_int; break;
    case 's': t.kind = PtxType::Kind::signed_int; break;
    case 'f': t.kind = PtxType::Kind::floating; break;
    default: return std::nullopt;
  }
  std::string_view digits = word.substr(1);
  uint32_t bits = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  // All characters after the first must be digits, so sat, bf16 and f16x2 yield nothing.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Only the untyped b form may be 128 bits wide; floats also lose the 8-bit width.
  bool ok = bits == 8 || bits == 16 || bits == 32 || bits == 64 || (bits == 128 && t.kind == PtxType::Kind::bits);
  if (t.kind == PtxType::Kind::floating) ok = bits == 16 || bits == 32 || bits == 64;
  if (!ok) return std::nullopt;
  t.bits = bits;
  return t;
}

// Non-type qualifiers drop out: rn, f32, s32 gives f32, s32.
std::vector<PtxType> instruction_types(const Instruction& in) {
  std::vector<PtxType> types;
  for (const auto& q : in.qualifiers)
    if (auto t = type_from_word(q)) types.push_back(*t);
  return types;
}

}  // namespace ptx
