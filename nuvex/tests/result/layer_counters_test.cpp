/*
 * Exercises the fuel, signature and memory counters, which are globals shared by the whole
 * process. Earlier tests may have left values in them, so each test drains the fuel with
 * take_fuel_used before counting and compares the other counters with a value read at its start.
 * The last test runs charges and takes on several threads and checks that the sum comes out whole.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "nuvex/layer_counters.hpp"

namespace {

namespace layer_counters = nuvex::layer_counters;

TEST(GpuLayerCounters, TakeFuelUsedReturnsTheChargesThenZero) {
  layer_counters::take_fuel_used();
  const std::uint64_t signature_before = __nuvex_runtime_signature;
  layer_counters::charge(5, 0xA5A5);
  layer_counters::charge(7, 0x0F0F);
  // Each charge XORs its constant into the signature, so charging 0x0F0F a second time below
  // cancels the first and leaves only 0xA5A5 mixed in.
  EXPECT_EQ(__nuvex_runtime_signature, signature_before ^ 0xA5A5 ^ 0x0F0F);
  EXPECT_EQ(layer_counters::take_fuel_used(), 12u);
  EXPECT_EQ(layer_counters::take_fuel_used(), 0u);
  EXPECT_EQ(__nuvex_fuel_used, 0u);
  layer_counters::charge(0, 0x0F0F);  // a zero charge still mixes its constant
  EXPECT_EQ(__nuvex_runtime_signature, signature_before ^ 0xA5A5);
  EXPECT_EQ(layer_counters::take_fuel_used(), 0u);
}

TEST(GpuLayerCounters, MemoryCountersWrapInTwosComplement) {
  const std::uint64_t device_before = __nuvex_device_memory_used;
  layer_counters::add_device_memory_used(4096);
  layer_counters::remove_device_memory_used(4096);
  EXPECT_EQ(__nuvex_device_memory_used, device_before);
  // Taking away one more than the counter holds gives -1, which as an unsigned 64-bit value is the
  // maximum. The host counter below goes to -3, the maximum less 2.
  layer_counters::remove_device_memory_used(device_before + 1);
  EXPECT_EQ(__nuvex_device_memory_used, std::numeric_limits<std::uint64_t>::max());
  layer_counters::add_device_memory_used(device_before + 1);
  EXPECT_EQ(__nuvex_device_memory_used, device_before);

  const std::uint64_t host_before = __nuvex_host_memory_used;
  layer_counters::remove_host_memory_used(host_before + 3);
  EXPECT_EQ(__nuvex_host_memory_used, std::numeric_limits<std::uint64_t>::max() - 2);
  layer_counters::add_host_memory_used(host_before + 3);
  EXPECT_EQ(__nuvex_host_memory_used, host_before);

  layer_counters::take_fuel_used();
  // The fuel sum wraps too: 2^64 - 1 plus 2 leaves 1.
  layer_counters::charge(std::numeric_limits<std::uint64_t>::max(), 0);
  layer_counters::charge(2, 0);
  EXPECT_EQ(layer_counters::take_fuel_used(), 1u);
}

// A charge racing a take lands either in what is taken or in what stays.
TEST(GpuLayerCounters, ChargesRacingTakesAreNeverLost) {
  layer_counters::take_fuel_used();
  constexpr int threads = 4, charges_per_thread = 20000;
  std::atomic<bool> charging_done{false};
  // A plain integer is enough: only the taker thread writes it until join, and this thread touches
  // it only afterwards.
  std::uint64_t taken = 0;
  std::thread taker([&] {
    while (!charging_done.load()) taken += layer_counters::take_fuel_used();
  });
  std::vector<std::thread> chargers;
  for (int t = 0; t < threads; ++t) {
    chargers.emplace_back([] {
      for (int i = 0; i < charges_per_thread; ++i) layer_counters::charge(1, 0);
    });
  }
  for (auto& charger : chargers) charger.join();
  // Set only once the chargers have finished, so the taker keeps competing with them for the whole
  // run.
  charging_done = true;
  taker.join();
  // Picks up charges that landed after the taker's last take; without it the total could fall
  // short of 4 * 20000 = 80000.
  taken += layer_counters::take_fuel_used();
  EXPECT_EQ(taken, std::uint64_t{threads} * charges_per_thread);
}

}  // namespace
