// Against NVIDIA's stub driver library, which binds but answers every call
// with CUDA_ERROR_STUB_LIBRARY: the context reports it and holds nothing.
#include <gtest/gtest.h>

#include "nuvex/driver/safe/context.hpp"
#include "testing/nvidia_stub_driver.hpp"

namespace nuvex {
namespace {

TEST(StubDriverTest, ContextCreationReportsTheStubLibrary) {
  SKIP_WITHOUT_NVIDIA_STUB_DRIVER();
  auto context = CudaContext::create(0);
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().code, CUDA_ERROR_STUB_LIBRARY);
  EXPECT_EQ(CudaContext::device_count().error().code, CUDA_ERROR_STUB_LIBRARY);
}

}  // namespace
}  // namespace nuvex
