/*
 * Puts the counter functions of nuvex::rtsig through fuel, signature, memory and threading checks.
 * The functions change process-wide globals, which the tests also read directly to see the effect.
 * Because the globals outlive a test, expected values are relative to a starting reading, and
 * leftover fuel is taken and dropped first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "nuvex/driver/rtsig.hpp"

namespace {

namespace rtsig = nuvex::rtsig;

TEST(GpuLayerCounters, TakeFuelUsedReturnsTheChargesThenZero) {
  rtsig::take_fuel_used();
  const std::uint64_t signature_before = __nuvex_runtime_signature;
  rtsig::charge(5, 0xA5A5);
  rtsig::charge(7, 0x0F0F);
  // The signature is a running XOR of the constants, independent of the amounts. That is why the
  // zero charge further down still changes it, undoing the earlier 0x0F0F.
  EXPECT_EQ(__nuvex_runtime_signature, signature_before ^ 0xA5A5 ^ 0x0F0F);
  EXPECT_EQ(rtsig::take_fuel_used(), 12u);
  EXPECT_EQ(rtsig::take_fuel_used(), 0u);
  EXPECT_EQ(__nuvex_fuel_used, 0u);
  rtsig::charge(0, 0x0F0F);  // a zero charge still mixes its constant
  EXPECT_EQ(__nuvex_runtime_signature, signature_before ^ 0xA5A5);
  EXPECT_EQ(rtsig::take_fuel_used(), 0u);
}

TEST(GpuLayerCounters, MemoryCountersWrapInTwosComplement) {
  const std::uint64_t device_before = __nuvex_device_memory_used;
  rtsig::add_device_memory_used(4096);
  rtsig::remove_device_memory_used(4096);
  EXPECT_EQ(__nuvex_device_memory_used, device_before);
  // Going below zero must wrap, not clamp: device_before - (device_before + 1) is the 64-bit
  // maximum, and adding the same amount restores the start value.
  rtsig::remove_device_memory_used(device_before + 1);
  EXPECT_EQ(__nuvex_device_memory_used, std::numeric_limits<std::uint64_t>::max());
  rtsig::add_device_memory_used(device_before + 1);
  EXPECT_EQ(__nuvex_device_memory_used, device_before);

  const std::uint64_t host_before = __nuvex_host_memory_used;
  rtsig::remove_host_memory_used(host_before + 3);
  EXPECT_EQ(__nuvex_host_memory_used, std::numeric_limits<std::uint64_t>::max() - 2);
  rtsig::add_host_memory_used(host_before + 3);
  EXPECT_EQ(__nuvex_host_memory_used, host_before);

  rtsig::take_fuel_used();
  // A wrapped fuel total is taken as it stands: the maximum plus 2 is 1.
  rtsig::charge(std::numeric_limits<std::uint64_t>::max(), 0);
  rtsig::charge(2, 0);
  EXPECT_EQ(rtsig::take_fuel_used(), 1u);
}

// A charge racing a take lands either in what is taken or in what stays.
TEST(GpuLayerCounters, ChargesRacingTakesAreNeverLost) {
  rtsig::take_fuel_used();
  constexpr int threads = 4, charges_per_thread = 20000;
  std::atomic<bool> charging_done{false};
  std::uint64_t taken = 0;
  // Takes while charges arrive. If reading and zeroing were two separate steps, a charge between
  // them would vanish and the final sum would be below 80000.
  std::thread taker([&] {
    while (!charging_done.load()) taken += rtsig::take_fuel_used();
  });
  std::vector<std::thread> chargers;
  for (int t = 0; t < threads; ++t) {
    chargers.emplace_back([] {
      for (int i = 0; i < charges_per_thread; ++i) rtsig::charge(1, 0);
    });
  }
  for (auto& charger : chargers) charger.join();
  charging_done = true;
  // The join makes the taker's sum visible here, so the last take can be added without a lock.
  taker.join();
  taken += rtsig::take_fuel_used();
  EXPECT_EQ(taken, std::uint64_t{threads} * charges_per_thread);
}

}  // namespace
