// The host-shared reader-writer counter: exclusive updates under contention,
// saturation, and the panic on a poisoned lock.
#include "nuvex/driver/safe/rw_locked_u64.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "errors/panic.hpp"

namespace nuvex {
namespace {

// The tests call add, subtract_saturating and read, and also look at the counter's own state and
// poisoned fields to check the lock beneath. A state of 0 means nobody holds the lock, and that
// must be so after normal use and after a panic alike. Each test builds its own counter.
TEST(RwLockedU64Test, ConcurrentWritersAndReadersSeeWholeUpdates) {
  RwLockedU64 counter;
  constexpr int threads = 4, rounds = 5000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        counter.add(3);
        // Each add is 3, so a remainder would mean a reader saw a half-made update.
        EXPECT_EQ(counter.read() % 3, 0u);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(counter.read(), uint64_t{3} * threads * rounds);
  EXPECT_EQ(counter.state.load(), 0u) << "free again";
}

TEST(RwLockedU64Test, WriterWaitsForReaders) {
  RwLockedU64 counter;
  counter.lock_shared();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    counter.add(1);
    written = true;
  });
  // A slow writer cannot fail this check: written stays false until add returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(written.load());
  counter.unlock_shared();
  writer.join();
  EXPECT_EQ(counter.read(), 1u);
}

TEST(RwLockedU64Test, SubtractionStopsAtZero) {
  RwLockedU64 counter;
  counter.add(5);
  counter.subtract_saturating(8);
  EXPECT_EQ(counter.read(), 0u);
}

TEST(RwLockedU64Test, PoisonedLockPanicsAndStaysUsable) {
  RwLockedU64 counter;
  counter.poisoned = 1;
  EXPECT_THROW(counter.read(), rt::Panic);
  EXPECT_THROW(counter.add(1), rt::Panic);
  EXPECT_EQ(counter.state.load(), 0u) << "released before the panic";
}

}  // namespace
}  // namespace nuvex
