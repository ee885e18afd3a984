/*
 * Checks that solve_challenge returns its error and gives back the two GPU shares it takes. One
 * test keeps a second share of each object and watches the counts fall; the other hands over the
 * last shares and watches the context's count return to its start. The destructor of Objects adds
 * a final check that nothing is left alive in the driver.
 */
#include <gtest/gtest.h>

#include "gpu_test_objects.hpp"
#include "invector_faster/slot.hpp"

namespace invector_faster {
namespace {

constexpr const char* kDeclined = "This algorithm is no longer compatible.";

TEST(SolveChallenge, DeclinesAndReleasesOneShareOfEach) {
  gpu_test_objects::Objects gpu;
  ASSERT_TRUE(gpu.ok());
  for (bool with_hyperparameters : {false, true}) {
    // The test keeps a share of each: the objects survive, the counts drop.
    auto* module = gpu.module_block(2);
    auto* stream = gpu.stream_block(2);
    ASSERT_NE(module, nullptr);
    std::optional<Hyperparameters> hyperparameters;
    if (with_hyperparameters) hyperparameters = Hyperparameters{{"a", 1}};
    rt::Result<void> result = solve_challenge(
        nullptr, {}, hyperparameters, nuvex::Share<nuvex::CudaModule>::adopt(module),
        nuvex::Share<nuvex::CudaStream>::adopt(stream), nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), kDeclined);
    EXPECT_EQ(module->share_count.load(), 1u);
    EXPECT_EQ(stream->share_count.load(), 1u);
    EXPECT_NE(module->value.module_handle, nullptr);
    // Takes over the test's own share and drops it, 1 to 0, so both objects are gone before gpu is
    // destroyed.
    nuvex::Share<nuvex::CudaModule>::adopt(module).reset();
    nuvex::Share<nuvex::CudaStream>::adopt(stream).reset();
  }
}

TEST(SolveChallenge, LastSharesDestroyTheObjects) {
  gpu_test_objects::Objects gpu;
  ASSERT_TRUE(gpu.ok());
  // Read before the stream and module exist: each holds a context share of its own, which must be
  // back at the end.
  const uint64_t context_shares = gpu.context().share_count();
  rt::Result<void> result = solve_challenge(
      nullptr, {}, std::nullopt, nuvex::Share<nuvex::CudaModule>::adopt(gpu.module_block()),
      nuvex::Share<nuvex::CudaStream>::adopt(gpu.stream_block()), nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), kDeclined);
  // Each destroyed object gave back its context share; nothing was parked.
  EXPECT_EQ(gpu.context().share_count(), context_shares);
  EXPECT_TRUE(gpu.context()->check_err().has_value());
}

}  // namespace
}  // namespace invector_faster
