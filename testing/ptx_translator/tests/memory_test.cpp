// State spaces, vectors, module variables and their initializers, calls,
// and atomics that stay atomic across the workers that run the blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "kernel_texts.hpp"
#include "ptx_launch.hpp"

namespace {

using ptx_test::DeviceAddress;

TEST(Memory, SpacesVectorsVariablesAndCalls) {
  auto module = ptx_test::compile_or_throw(ptx_test::memory_kernels);
  float in[4] = {1.5f, -2.0f, 3.25f, 1e-40f};
  uint32_t out[8] = {};
  DeviceAddress out_address(out), in_address(in);
  ASSERT_FALSE(ptx_test::launch(ptx_test::kernel_named(*module, "spaces"), {1, 1, 1}, {1, 1, 1},
                                {&out_address, &in_address}));
  EXPECT_EQ(std::memcmp(out, in, sizeof in), 0);
  EXPECT_EQ(out[4], 0x000116C2u);  // the initializer's omitted last byte is zero
  EXPECT_EQ(out[5], 2u);           // generic(numbers)+8
  EXPECT_EQ(out[6], 42u);
  EXPECT_EQ(out[7], 77u);
}

TEST(Memory, ModuleVariablesAreListedWithTheirBytes) {
  auto module = ptx_test::compile_or_throw(ptx_test::memory_kernels);
  const auto& globals = module->globals();
  ASSERT_EQ(globals.size(), 4u);
  EXPECT_EQ(globals[0].name, "table");
  EXPECT_TRUE(globals[0].constant);
  EXPECT_EQ(globals[0].bytes, 16u);
  EXPECT_EQ(globals[1].name, "numbers");
  EXPECT_EQ(globals[1].bytes, 24u);
  EXPECT_EQ(globals[1].align, 8u);
  uint64_t second = 0;
  std::memcpy(&second, globals[2].address, 8);
  EXPECT_EQ(second, reinterpret_cast<uint64_t>(globals[1].address) + 8);
}

TEST(Memory, ParameterLayoutFollowsAlignment) {
  auto module = ptx_test::compile_or_throw(R"(.version 8.5
.target sm_80
.address_size 64
.visible .entry k(.param .u8 a, .param .u64 b, .param .align 16 .b8 c[20], .param .f32 d)
{
  ret;
}
)");
  const auto& k = module->kernels().at(0);
  ASSERT_EQ(k.params.size(), 4u);
  EXPECT_EQ(k.params[1].offset, 8u);
  EXPECT_EQ(k.params[2].offset, 16u);
  EXPECT_EQ(k.params[2].size, 20u);
  EXPECT_EQ(k.params[2].align, 16u);
  EXPECT_EQ(k.params[3].offset, 36u);
  EXPECT_EQ(k.param_buffer_bytes, 40u);
}

TEST(Memory, AtomicsHoldAcrossWorkers) {
  auto module = ptx_test::compile_or_throw(ptx_test::memory_kernels);
  uint32_t out[5] = {0, 0, 0, 5, 5};
  DeviceAddress out_address(out);
  const uint32_t blocks = 64, threads = 256, total = blocks * threads;
  ASSERT_FALSE(ptx_test::launch(ptx_test::kernel_named(*module, "atomics"), {blocks, 1, 1}, {threads, 1, 1},
                                {&out_address}, 0, 4));
  EXPECT_EQ(out[0], total * (total - 1) / 2);
  EXPECT_EQ(out[1], total - 1);
  EXPECT_EQ(out[2], total % 5);
  EXPECT_EQ(out[3], 9u);
  EXPECT_EQ(out[4], 11u);  // the exchange returned 5, which the cas found
  uint32_t counter = 0;
  for (const auto& g : module->globals())
    if (g.name == "counter") std::memcpy(&counter, g.address, 4);
  EXPECT_EQ(counter, total);
}

TEST(Memory, GlobalFloatAtomicAddFlushesSubnormals) {
  auto module = ptx_test::compile_or_throw(ptx_test::memory_kernels);
  float old = -1.0f, target = 0.0f;
  DeviceAddress out_address(&old), target_address(&target);
  ASSERT_FALSE(ptx_test::launch(ptx_test::kernel_named(*module, "float_atomics"), {1, 1, 1}, {1, 1, 1},
                                {&out_address, &target_address}));
  EXPECT_EQ(old, 0.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(target), 0u);
}

}  // namespace
