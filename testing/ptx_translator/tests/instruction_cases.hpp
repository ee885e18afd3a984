// The table of instruction kernels: each row's body, its register types and
// inputs, and the bits it must give.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ptx_test {

struct InstructionCase {
  const char* name;
  const char* body;    // uses %a %b %c (sources) and %d (result); scratch %r1-3 %rd1-3 %f1-3 %fd1-3 %p1-3 %rs1-3
  const char* ab_type; // register type of %a, %b, %c: b16 b32 b64 f32 f64
  const char* d_type;
  uint64_t a = 0, b = 0, c = 0;
  uint64_t expected = 0;
};

inline uint32_t register_bytes(std::string_view type) { return type == "b16" ? 2 : type.ends_with("64") ? 8 : 4; }

inline std::string case_kernel(const InstructionCase& row) {
  std::string ab = row.ab_type, d = row.d_type;
  return ".version 8.5\n.target sm_80\n.address_size 64\n"
         ".visible .entry k(.param .u64 out, .param .u64 in)\n{\n"
         ".reg .b64 %in, %out;\n.reg ." + ab + " %a, %b, %c;\n.reg ." + d + " %d;\n"
         ".reg .b32 %r<4>;\n.reg .b64 %rd<4>;\n.reg .f32 %f<4>;\n.reg .f64 %fd<4>;\n.reg .pred %p<4>;\n.reg .b16 %rs<4>;\n"
         "ld.param.u64 %in, [in];\nld.param.u64 %out, [out];\n"
         "ld.global." + ab + " %a, [%in];\nld.global." + ab + " %b, [%in+8];\nld.global." + ab + " %c, [%in+16];\n" +
         row.body + "\nst.global." + d + " [%out], %d;\nret;\n}\n";
}

inline uint64_t F(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t D(double d) { return std::bit_cast<uint64_t>(d); }

std::vector<InstructionCase> instruction_cases();

}  // namespace ptx_test
