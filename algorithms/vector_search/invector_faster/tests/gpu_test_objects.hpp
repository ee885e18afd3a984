// GPU objects made the way a host makes them, on the substitute driver's
// device (tests run with it on LD_LIBRARY_PATH): one context, and streams and
// modules in it handed out as raw shared blocks. Once the objects are gone,
// nothing the test made may be left alive in the driver.
#pragma once

#include <gtest/gtest.h>

#include "control.h"
#include "nuvex/driver/safe/core.hpp"
#include "substitute_control/live_objects.hpp"

namespace gpu_test_objects {

class Objects {
 public:
  Objects() {
    auto context = nuvex::CudaContext::create(0);
    if (!context) ADD_FAILURE() << "no context: " << context.error().to_string();
    else context_ = std::move(*context);
  }

  ~Objects() {
    context_.reset();
    substitute_control::wait_for_queued_work();
    EXPECT_TRUE(substitute_control::nothing_live());
    subdrv_reset(1);
  }
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;

  bool ok() const { return static_cast<bool>(context_); }
  const nuvex::Share<nuvex::CudaContext>& context() const { return context_; }

  // A block with `shares` shares: 1 for the callee, the rest kept by the caller.
  nuvex::SharedBlock<nuvex::CudaStream>* stream_block(uint64_t shares = 1) const {
    return with_shares(nuvex::default_stream(context_), shares);
  }
  nuvex::SharedBlock<nuvex::CudaModule>* module_block(uint64_t shares = 1) const {
    auto module = nuvex::load_module(context_, nuvex::Ptx::from_file(KERNEL_IMAGE_PATH));
    if (!module) {
      ADD_FAILURE() << "no module: " << module.error().to_string();
      return nullptr;
    }
    return with_shares(std::move(*module), shares);
  }

 private:
  template <class T>
  static nuvex::SharedBlock<T>* with_shares(nuvex::Share<T> share, uint64_t shares) {
    nuvex::SharedBlock<T>* block = std::move(share).into_raw();
    block->share_count.fetch_add(shares - 1);
    return block;
  }

  nuvex::Share<nuvex::CudaContext> context_;
};

}  // namespace gpu_test_objects
