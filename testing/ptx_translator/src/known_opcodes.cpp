/*
 * Answers by a linear search for an exact, case-sensitive match in a fixed table. The entries are
 * bare opcodes, so "ld" is found while "ld.global.u8" is not: a caller has to cut the qualifiers
 * off first.
 */
#include "known_opcodes.hpp"

#include <algorithm>
#include <iterator>

namespace ptx {

bool is_ptx_opcode(std::string_view opcode) {
  // The order carries no meaning for the search. It is not fully sorted ("tensormap" follows
  // "xor"), so a binary search would miss entries unless the table were sorted first.
  static constexpr std::string_view opcodes[] = {
      "abs", "activemask", "add", "addc", "alloca", "and", "applypriority", "atom", "bar", "barrier", "bfe",
      "bfi", "bfind", "bmsk", "bra", "brev", "brkpt", "brx", "call", "clz", "cnot", "copysign", "cos",
      "cp", "createpolicy", "cvt", "cvta", "discard", "div", "dp2a", "dp4a", "elect", "ex2", "exit", "fence",
      "fma", "fns", "getctarank", "griddepcontrol", "isspacep", "istypep", "ld", "ldmatrix", "ldu", "lg2",
      "lop3", "mad", "mad24", "madc", "mapa", "match", "max", "mbarrier", "membar", "min", "mma", "mov",
      "movmatrix", "mul", "mul24", "multimem", "nanosleep", "neg", "not", "or", "pmevent", "popc", "prefetch",
      "prefetchu", "prmt", "rcp", "red", "redux", "rem", "ret", "rsqrt", "sad", "selp", "set", "setmaxnreg",
      "setp", "shf", "shfl", "shl", "shr", "sin", "slct", "sqrt", "st", "stackrestore", "stacksave",
      "stmatrix", "sub", "subc", "suld", "suq", "sured", "sust", "szext", "tanh", "testp", "tex", "tld4",
      "trap", "txq", "vabsdiff", "vadd", "vmad", "vmax", "vmin", "vote", "vset", "vshl", "vshr", "vsub",
      "wgmma", "wmma", "xor", "tensormap"};
  return std::ranges::find(opcodes, opcode) != std::end(opcodes);
}

}  // namespace ptx
