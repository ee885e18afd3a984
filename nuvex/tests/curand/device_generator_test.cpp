// DeviceGenerator over the tests' fake cuRAND (found by name on the library
// path) and the substitute driver: each fill makes the buffer's context
// current, queues on the buffer's stream, and is ordered with the other
// streams like a launch that writes the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "control.h"
#include "fake_curand/control.h"
#include "nuvex/curand/generator.hpp"
#include "nuvex/driver/result.hpp"
#include "safe_fixture.hpp"

namespace nuvex::testing {
namespace {

using curand::DeviceGenerator;

class DeviceGeneratorTest : public SafeTest {
 protected:
  void SetUp() override {
    SafeTest::SetUp();
    fake_curand_reset();
  }

};

// The driver calls logged from `begin` to `end` of `entry`, by their first
// argument of interest (the event: argument 1 of a wait, 0 of a record).
std::vector<std::uint64_t> events_of(const std::vector<SubdrvCall>& log, size_t begin, size_t end,
                                     std::string_view entry) {
  std::vector<std::uint64_t> events;
  for (size_t i = begin; i < end; ++i) {
    if (log[i].entry_point != entry) continue;
    events.push_back(entry == "cuStreamWaitEvent" ? log[i].args[1] : log[i].args[0]);
  }
  return events;
}

// Fills a buffer of 8 T with `generate` on a thread where no context is
// current, and checks what cuRAND was handed and how the fill was ordered.
template <class T, class Generate>
void expect_bound_and_ordered(const Share<CudaContext>& context, const char* entry, Generate generate) {
  SCOPED_TRACE(entry);
  fake_curand_reset();
  const bool other_streams = context->is_in_multi_stream_mode();
  Share<CudaStream> stream = default_stream(context);
  auto generator = DeviceGenerator::create();
  ASSERT_TRUE(generator.has_value());
  auto buffer = alloc<T>(stream, 8);
  ASSERT_TRUE(buffer.has_value());
  ASSERT_TRUE(result::ctx::set_current(nullptr).has_value());
  const size_t mark = subdrv_call_log_size();
  ASSERT_TRUE(generate(*generator, *buffer).has_value());

  const FakeCurandFill seen = fake_curand_last_fill();
  EXPECT_STREQ(seen.entry, entry);
  EXPECT_EQ(seen.output, buffer->device_ptr());
  EXPECT_EQ(seen.count, 8u);
  EXPECT_EQ(seen.stream, address_of(stream->stream_handle));
  EXPECT_EQ(seen.context, address_of(context->context_handle)) << "the buffer's context is current";
  const auto log = substitute_control::call_log();
  const auto handle = [](const OptionalOwner<CudaEvent>& event) { return address_of(event->event_handle()); };
  using Events = std::vector<std::uint64_t>;
  EXPECT_EQ(events_of(log, seen.driver_log_mark, log.size(), "cuStreamWaitEvent"), Events{});
  if (other_streams) {
    EXPECT_EQ(events_of(log, mark, seen.driver_log_mark, "cuStreamWaitEvent"),
              (Events{handle(buffer->read_event()), handle(buffer->write_event())}));
    EXPECT_EQ(events_of(log, seen.driver_log_mark, log.size(), "cuEventRecord"), Events{handle(buffer->write_event())});
  } else {
    EXPECT_EQ(events_of(log, mark, log.size(), "cuStreamWaitEvent"), Events{});
    EXPECT_EQ(events_of(log, mark, log.size(), "cuEventRecord"), Events{});
  }
}

// Like a launch that writes the buffer: with other streams about, the fill
// waits for the buffer's reads and last write, then records its write.
TEST_F(DeviceGeneratorTest, FillsBindTheBuffersContextAndAreOrderedLikeALaunchThatWrites) {
  for (const bool other_streams : {false, true}) {
    SCOPED_TRACE(other_streams ? "with other streams" : "one stream");
    DriverResult<Share<CudaStream>> other = other_streams ? new_stream(ctx()) : DriverResult<Share<CudaStream>>();
    expect_bound_and_ordered<unsigned int>(ctx(), "curandGenerate",
                                           [](DeviceGenerator& g, CudaSlice<unsigned int>& b) { return g.generate(b); });
    expect_bound_and_ordered<float>(ctx(), "curandGenerateUniform",
                                    [](DeviceGenerator& g, CudaSlice<float>& b) { return g.generate_uniform(b); });
    expect_bound_and_ordered<float>(ctx(), "curandGenerateNormal", [](DeviceGenerator& g, CudaSlice<float>& b) {
      return g.generate_normal(b, 0.0f, 1.0f);
    });
  }
}

// The fill is driver work: a parked failure is returned before cuRAND is
// asked, and a cuRAND failure comes back as the library's status.
TEST_F(DeviceGeneratorTest, FillsReturnAParkedFailureFirstAndCurandsStatusAsItIs) {
  auto generator = DeviceGenerator::create();
  ASSERT_TRUE(generator.has_value());
  auto buffer = alloc<float>(default_stream(ctx()), 8);
  ASSERT_TRUE(buffer.has_value());
  ctx()->park_error(DriverError{injected_code});
  auto refused = generator->generate_uniform(*buffer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<DriverError>(refused.error()).code, injected_code);
  EXPECT_EQ(fake_curand_call_count("curandGenerateUniform"), 0u);
  EXPECT_EQ(fake_curand_call_count("curandSetStream"), 0u);

  fake_curand_fail("curandGenerateUniform", curand::CURAND_STATUS_LAUNCH_FAILURE);
  auto failed = generator->generate_uniform(*buffer);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(std::get<curand::CurandError>(failed.error()).code, curand::CURAND_STATUS_LAUNCH_FAILURE);
}

}  // namespace
}  // namespace nuvex::testing
