// What the GPU tests share: a context, a stream and a kernel module on the
// substitute driver, held the way the host holds them (the fixture of
// test_support releases them and checks that nothing is left), plus readers
// of the driver's call log and live counts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control.h"
#include "nuvex/driver/error.hpp"
#include "nuvex/driver/safe/module.hpp"
#include "nuvex/driver/safe/launch.hpp"
#include "nuvex/driver/sys.hpp"
#include "errors/error.hpp"
#include "substitute_control/call_log.hpp"
#include "substitute_control/context_fixture.hpp"
#include "substitute_control/fail_each_call.hpp"
#include "substitute_control/live_objects.hpp"

namespace vector_search::testing {

// The counts that must come back to where they were after an operation.
struct LiveState {
  uint64_t streams, events, device_allocations, device_bytes, modules;
  uint64_t context_shares, stream_shares, module_shares;

  bool operator==(const LiveState&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const LiveState& s) {
    return out << "{streams " << s.streams << ", events " << s.events << ", allocations "
               << s.device_allocations << ", bytes " << s.device_bytes << ", modules "
               << s.modules << ", shares ctx/stream/module " << s.context_shares << "/"
               << s.stream_shares << "/" << s.module_shares << "}";
  }
};

using substitute_control::call_log;
using substitute_control::is_allocation;
using substitute_control::launch_param;

// The driver error a result failed with, by code; -1 for success or a plain
// message error.
template <class T>
int driver_code(const rt::Result<T>& result) {
  if (result) return -1;
  const auto* source = result.error().template source_as<nuvex::DriverError>();
  return source ? static_cast<int>(source->code) : -1;
}

class GpuTest : public substitute_control::ContextFixture {
 protected:
  void SetUp() override {
    auto created = nuvex::CudaContext::create(0);
    ASSERT_TRUE(created) << created.error().to_string();
    context = std::move(*created);
    stream = make_stream();
    module = load_image(VECTOR_SEARCH_IMAGE_PATH);
    subdrv_call_log_clear();
  }

  void TearDown() override {
    subdrv_clear_failures();
    EXPECT_TRUE(stream->synchronize());
    ContextFixture::TearDown();
  }

  // The stream generation and evaluation run on; a plain counted stream
  // (no fuel check) unless a test says otherwise.
  virtual nuvex::Share<nuvex::CudaStream> make_stream() {
    auto made = nuvex::new_stream(context);
    EXPECT_TRUE(made);
    return std::move(*made);
  }

  nuvex::Share<nuvex::CudaModule> load_image(const char* path) {
    auto loaded = nuvex::load_module(context, nuvex::Ptx::from_file(path));
    EXPECT_TRUE(loaded) << path;
    return std::move(*loaded);
  }

  LiveState live_state() const { return live_state(substitute_control::live_counts()); }
  LiveState live_state(const SubdrvLiveCounts& counts) const {
    return LiveState{counts.streams,     counts.events,          counts.device_allocations,
                     counts.device_bytes, counts.modules,        context.share_count(),
                     stream.share_count(), module.share_count()};
  }

  // A module-scope variable of a loaded image, written through the driver.
  template <class T>
  void set_module_global(const nuvex::Share<nuvex::CudaModule>& target, const char* name, T value) {
    CUdeviceptr address = 0;
    size_t bytes = 0;
    ASSERT_EQ(nuvex::sys::cuModuleGetGlobal_v2(&address, &bytes, target->module_handle, name), 0);
    ASSERT_EQ(bytes, sizeof value);
    ASSERT_EQ(nuvex::sys::cuMemcpyHtoD_v2(address, &value, sizeof value), 0);
  }

  // Fails each driver call of `calls` in turn (the log of one clean run of the
  // operation). `operation` runs the operation, releases whatever it made and
  // returns its result: exactly the injected error comes back, or, for a
  // failure the GPU layer cannot return where it happens (a release), the
  // context holds it parked; either way nothing made for it stays live.
  template <class Operation>
  void expect_each_driver_call_failed_in_turn(const std::vector<SubdrvCall>& calls,
                                              Operation operation) {
    leaks_expected = true;  // failed frees
    constexpr int injected = CUDA_ERROR_LAUNCH_FAILED;
    SubdrvLiveCounts before{};
    LiveState before_state{};
    substitute_control::fail_each_call_in_turn(
        substitute_control::entry_names(calls), injected,
        [&](const substitute_control::CallSite&) {
          ASSERT_TRUE(stream->synchronize());
          before = substitute_control::live_counts();
          before_state = live_state(before);
        },
        [&] { return operation(); },
        [&](const substitute_control::CallSite& site, const rt::Result<void>& result) {
          if (!result) {
            EXPECT_EQ(driver_code(result), injected) << result.error().message();
            EXPECT_EQ(result.error().message(),
                      nuvex::DriverError{cudaError_enum(injected)}.to_string());
          }
          const auto failed_with = result ? std::nullopt : std::optional<int>(driver_code(result));
          // The live counts are compared in full below, so nothing is left live here.
          substitute_control::expect_reported_once(
              substitute_control::reach_of_injected_failure(site, failed_with, injected, context));
          ASSERT_TRUE(stream->synchronize());  // queued frees count until they run
          SubdrvLiveCounts after = substitute_control::live_counts();
          // A release call that failed did not release its object.
          if (auto kept = substitute_control::count_released_by(site.entry)) {
            EXPECT_EQ(after.*kept, before.*kept + 1);
            after.*kept = before.*kept;
            if (kept == &SubdrvLiveCounts::device_allocations) after.device_bytes = before.device_bytes;
          }
          EXPECT_EQ(live_state(after), before_state);
        });
  }
};

}  // namespace vector_search::testing
