// A test of the GPU layer on the substitute driver: a context (made on first
// use of ctx(), or by the test's own SetUp), and the stream and module a test
// may hold. TearDown releases them, waits for queued work, checks that
// nothing the test made is still alive in the driver (unless the test says
// that its failed releases leave objects behind) and resets the driver.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "control.h"
#include "nuvex/driver/safe/context.hpp"
#include "nuvex/driver/safe/module.hpp"
#include "substitute_control/live_objects.hpp"

namespace substitute_control {

// A context of device 0; a test failure and an empty share when that fails.
inline nuvex::Share<nuvex::CudaContext> make_context() {
  auto context = nuvex::CudaContext::create(0);
  EXPECT_TRUE(context.has_value()) << (context ? "" : context.error().to_string());
  return context ? std::move(*context) : nuvex::Share<nuvex::CudaContext>();
}

class ContextFixture : public ::testing::Test {
 protected:
  // gtest's destructor is noexcept; the shares are released in TearDown.
  ~ContextFixture() noexcept override = default;

  void TearDown() override {
    subdrv_clear_failures();
    module.reset();
    stream.reset();
    context.reset();
    wait_for_queued_work();  // queued frees count as live until they have run
    if (!leaks_expected) EXPECT_TRUE(nothing_live());
    subdrv_reset(1);
  }

  nuvex::Share<nuvex::CudaContext>& ctx() {
    if (!context) context = make_context();
    return context;
  }

  // Set by tests whose failed release calls leave driver objects behind.
  bool leaks_expected = false;
  nuvex::Share<nuvex::CudaContext> context;
  nuvex::Share<nuvex::CudaStream> stream;
  nuvex::Share<nuvex::CudaModule> module;
};

}  // namespace substitute_control
