// The threads of a block meet at barriers over several block shapes, with
// static and dynamic shared memory; bar.red folds; exited threads release a
// barrier; a barrier that cannot complete is a fault, not a hang.
#include <gtest/gtest.h>

#include <numeric>

#include "kernel_texts.hpp"
#include "ptx_launch.hpp"

namespace {

using ptx_test::DeviceAddress;

struct Shape {
  SubstituteDim3 block;
  // The grid's extent in x; the tests launch with y and z of 1.
  uint32_t blocks;
};

class BarrierShapes : public testing::TestWithParam<Shape> {};

// Thread t of a block should end with (t + 1) modulo the block size, counted within its own block.
// In the 8x4x2 shape, with 64 threads, thread 0 gives 1 and thread 63 wraps to 0.
TEST_P(BarrierShapes, EveryThreadSeesItsNeighboursWrite) {
  auto module = ptx_test::compile_or_throw(ptx_test::barrier_kernels);
  Shape s = GetParam();
  uint32_t per_block = s.block.x * s.block.y * s.block.z;
  // The fill value is no possible result, since blocks here have at most 1024 threads, so a slot
  // that no thread wrote fails the comparison.
  std::vector<uint32_t> out(per_block * s.blocks, 0xFFFFFFFF);
  DeviceAddress out_address(out.data());
  ASSERT_FALSE(ptx_test::launch(ptx_test::kernel_named(*module, "rotate"), {s.blocks, 1, 1}, s.block, {&out_address},
                                0, 2));
  for (uint32_t b = 0; b < s.blocks; ++b)
    for (uint32_t t = 0; t < per_block; ++t) ASSERT_EQ(out[b * per_block + t], (t + 1) % per_block) << b << "/" << t;
}

// The expected value is the sum of 0 to n - 1 for n threads: 32 threads give 32 * 31 / 2 = 496 in
// each block.
TEST_P(BarrierShapes, TreeReductionInDynamicSharedMemory) {
  auto module = ptx_test::compile_or_throw(ptx_test::barrier_kernels);
  Shape s = GetParam();
  uint32_t threads = s.block.x;
  // A power of two shares no bit with the number below it: 32 & 31 is 0, while 33 & 32 is 32 and
  // skips. The 8x4x2 shape skips on y * z = 8.
  if (s.block.y * s.block.z != 1 || (threads & (threads - 1)) != 0) GTEST_SKIP() << "a power of two in x only";
  std::vector<uint32_t> out(s.blocks, 0);
  DeviceAddress out_address(out.data());
  // Asks for four bytes of dynamic shared memory per thread, where the rotate test passes 0.
  ASSERT_FALSE(ptx_test::launch(ptx_test::kernel_named(*module, "reduce"), {s.blocks, 1, 1}, s.block, {&out_address},
                                threads * 4, 2));
  for (uint32_t b = 0; b < s.blocks; ++b) EXPECT_EQ(out[b], threads * (threads - 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BarrierShapes,
                         testing::Values(Shape{{1, 1, 1}, 3}, Shape{{32, 1, 1}, 2}, Shape{{33, 1, 1}, 2},
                                         Shape{{8, 4, 2}, 3}, Shape{{256, 1, 1}, 4}, Shape{{1024, 1, 1}, 2}),
                         [](const testing::TestParamInfo<Shape>& info) {
                           // Two blocks of 32 threads become "2_blocks_of_32x1x1".
                           const Shape& s = info.param;
                           return std::to_string(s.blocks) + "_blocks_of_" + std::to_string(s.block.x) + "x" +
                                  std::to_string(s.block.y) + "x" + std::to_string(s.block.z);
                         });

TEST(Barriers, ReductionsAndExitedThreads) {
  auto module = ptx_test::compile_or_throw(ptx_test::barrier_kernels);
  // Odd and non-power-of-two sizes make the two halves differ: 7 threads give 3, 1 and 4, and a
  // single thread gives 0, 1 and 1.
  for (uint32_t threads : {1u, 7u, 64u, 100u}) {
    uint32_t out[3] = {0, 0, 0};
    DeviceAddress out_address(out);
    ASSERT_FALSE(ptx_test::launch(ptx_test::kernel_named(*module, "reductions"), {1, 1, 1}, {threads, 1, 1},
                                  {&out_address}));
    EXPECT_EQ(out[0], threads / 2) << threads;
    EXPECT_EQ(out[1], 1u);
    EXPECT_EQ(out[2], (threads + 1) / 2);
  }
}

TEST(Barriers, OneThatCannotCompleteIsAFault) {
  auto module = ptx_test::compile_or_throw(ptx_test::fault_kernels);
  auto fault = ptx_test::launch(ptx_test::kernel_named(*module, "deadlock"), {1, 1, 1}, {32, 1, 1}, {});
  // A launch hands back a fault only when one occurred, so its presence is asserted before its
  // kind is read.
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->kind, ptx::FaultKind::barrier_deadlock);
}

}  // namespace
