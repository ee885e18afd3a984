// Faults the translated code finds reach the handler with their kind, line
// (the .loc line where one is in force) and address; trap is the target's
// trap instruction: SIGILL on x86_64 (ud2), SIGTRAP on aarch64 (brk).
#include <gtest/gtest.h>

#include <csignal>

#include "kernel_texts.hpp"
#include "ptx_launch.hpp"

namespace {

using ptx::FaultKind;
using ptx_test::DeviceAddress;

TEST(Faults, MisalignedAccessNamesTheSourceLine) {
  auto module = ptx_test::compile_or_throw(ptx_test::fault_kernels);
  alignas(8) uint32_t words[4] = {};
  DeviceAddress p(words);
  auto fault = ptx_test::launch(ptx_test::kernel_named(*module, "misaligned"), {1, 1, 1}, {1, 1, 1}, {&p});
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->kind, FaultKind::misaligned);
  EXPECT_EQ(fault->line, 42u);
  EXPECT_EQ(fault->address, reinterpret_cast<uint64_t>(words) + 2);
}

TEST(Faults, SharedAccessOutsideTheBlocksWindow) {
  auto module = ptx_test::compile_or_throw(ptx_test::fault_kernels);
  const auto& kernel = ptx_test::kernel_named(*module, "shared_out_of_range");
  EXPECT_EQ(kernel.static_shared_bytes, 16u);
  uint32_t inside = 12, outside = 16, far = 1u << 20;
  EXPECT_FALSE(ptx_test::launch(kernel, {1, 1, 1}, {4, 1, 1}, {&inside}));
  for (uint32_t* offset : {&outside, &far}) {
    auto fault = ptx_test::launch(kernel, {1, 1, 1}, {4, 1, 1}, {offset});
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, FaultKind::shared_out_of_range);
    EXPECT_EQ(fault->address, *offset);
  }
  // Dynamic shared memory widens the window.
  EXPECT_FALSE(ptx_test::launch(kernel, {1, 1, 1}, {4, 1, 1}, {&outside}, 16));
}

TEST(Faults, LocalAccessOutsideTheThreadsArena) {
  auto module = ptx_test::compile_or_throw(ptx_test::fault_kernels);
  const auto& kernel = ptx_test::kernel_named(*module, "local_out_of_range");
  uint64_t inside = 8, outside = 1 << 16;
  EXPECT_FALSE(ptx_test::launch(kernel, {1, 1, 1}, {2, 1, 1}, {&inside}));
  auto fault = ptx_test::launch(kernel, {1, 1, 1}, {2, 1, 1}, {&outside});
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->kind, FaultKind::local_out_of_range);
}

TEST(FaultsDeathTest, TrapIsTheTargetsTrapInstruction) {
#if defined(__aarch64__)
  constexpr int trap_signal = SIGTRAP;
#else
  constexpr int trap_signal = SIGILL;
#endif
  auto module = ptx_test::compile_or_throw(ptx_test::fault_kernels);
  const auto& kernel = ptx_test::kernel_named(*module, "traps");
  EXPECT_EXIT(ptx_test::launch(kernel, {1, 1, 1}, {1, 1, 1}, {}), testing::KilledBySignal(trap_signal), "");
}

}  // namespace
