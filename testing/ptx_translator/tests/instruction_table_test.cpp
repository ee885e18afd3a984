// One small kernel per row: the inputs a, b, c (each in an 8-byte slot) go
// through the row's instructions into d, whose bits are checked. The same
// kernels are handed to NVIDIA's ptxas (PtxasAcceptsEveryKernel), so each
// row is valid PTX.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "instruction_cases.hpp"
#include "ptx_launch.hpp"

namespace {

using ptx_test::InstructionCase;

class Instructions : public testing::TestWithParam<InstructionCase> {};

TEST_P(Instructions, GiveTheirExactBits) {
  const InstructionCase& row = GetParam();
  auto module = ptx_test::compile_or_throw(ptx_test::case_kernel(row));
  uint64_t in[3] = {row.a, row.b, row.c};
  uint64_t out = 0xDEADBEEFDEADBEEF;
  ptx_test::DeviceAddress out_address(&out), in_address(in);
  auto fault = ptx_test::launch(module->kernels().at(0), {1, 1, 1}, {1, 1, 1}, {&out_address, &in_address});
  ASSERT_FALSE(fault);
  uint32_t bytes = ptx_test::register_bytes(row.d_type);
  uint64_t mask = bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
  EXPECT_EQ(out & mask, row.expected & mask) << std::hex << "got 0x" << (out & mask) << ", want 0x"
                                             << (row.expected & mask) << "\n" << row.body;
}

INSTANTIATE_TEST_SUITE_P(Table, Instructions, testing::ValuesIn(ptx_test::instruction_cases()),
                         [](const testing::TestParamInfo<InstructionCase>& info) { return std::string(info.param.name); });

}  // namespace
