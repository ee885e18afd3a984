// Against NVIDIA's stub driver library, which binds but answers every call
// with CUDA_ERROR_STUB_LIBRARY: the context reports it and holds nothing.
#include <gtest/gtest.h>

#include "nuvex/driver/safe/context.hpp"

namespace nuvex {
namespace {

TEST(StubDriverTest, ContextCreationReportsTheStubLibrary) {
#ifndef NUVEX_STUB_DRIVER_PRESENT
  GTEST_SKIP() << "NVIDIA's stub driver runs only natively on x86_64 machines that have it";
#else
  auto context = CudaContext::create(0);
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().code, CUDA_ERROR_STUB_LIBRARY);
  EXPECT_EQ(CudaContext::device_count().error().code, CUDA_ERROR_STUB_LIBRARY);
#endif
}

}  // namespace
}  // namespace nuvex
