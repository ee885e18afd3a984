#include "block_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace subdrv {
namespace {

struct Job {
  const BlockRange* run_range;
  uint64_t count;
  uint64_t chunk;
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> finished{0};

  // Takes chunks until none are left.
  void work() {
    for (;;) {
      // Relaxed order is enough because this only hands out indexes; finished publishes the
      // results. A helper arriving after run_blocks has returned leaves here without touching
      // run_range.
      const uint64_t first = next.fetch_add(chunk, std::memory_order_relaxed);
      if (first >= count) return;
      const uint64_t end = std::min(count, first + chunk);
      (*run_range)(first, end);
      if (finished.fetch_add(end - first, std::memory_order_acq_rel) + (end - first) == count) {
        finished.notify_all();
      }
    }
  }
};

class Pool {
 public:
  // As many threads as the system gives, up to `threads`: with fewer, kernels
  // only run slower (the launching thread always takes part).
  explicit Pool(unsigned threads) {
    threads_.reserve(threads);
    try {
      for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
    }
  }
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  void offer(const std::shared_ptr<Job>& job, unsigned helpers) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < helpers; ++i) jobs_.push_back(job);
    has_job_.notify_all();
  }

 private:
  void serve() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        has_job_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job->work();
    }
  }

  std::mutex mutex_;
  std::condition_variable has_job_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
};

Pool& pool() {
  // Never destroyed: its threads wait for work until the process ends.
  static Pool* p = [] {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    return new Pool(std::min(hardware, 8u) - 1);
  }();
  return *p;
}

}  // namespace

void run_blocks(uint64_t count, const BlockRange& run_range) {
  if (count == 0) return;
  Pool& workers = pool();
  if (count == 1 || workers.size() == 0) {
    run_range(0, count);
    return;
  }
  auto job = std::make_shared<Job>();
  job->run_range = &run_range;
  job->count = count;
  const uint64_t lanes = workers.size() + 1;
  // A few chunks per lane keep uneven blocks balanced without a fetch per block.
  job->chunk = std::max<uint64_t>(1, count / (lanes * 4));
  // With 100 blocks and 3 pool threads there are 4 lanes, so chunks hold 6 blocks, 17 chunks
  // result, and all 3 helpers are asked.
  const uint64_t chunks = (count + job->chunk - 1) / job->chunk;
  workers.offer(job, static_cast<unsigned>(std::min<uint64_t>(workers.size(), chunks - 1)));
  job->work();
  // Acquire pairs with the release in work(), making the blocks' writes visible to the caller.
  for (uint64_t seen = job->finished.load(std::memory_order_acquire); seen < count;
       seen = job->finished.load(std::memory_order_acquire)) {
    job->finished.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace subdrv
