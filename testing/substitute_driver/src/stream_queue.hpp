// A stream of the emulated device: a worker thread that runs the stream's work
// in order, asynchronously to the caller, with sequence numbers to wait on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "stream_clock.hpp"

namespace subdrv {

struct Context;
struct Graph;

class Stream {
 public:
  using Work = std::function<void()>;

  Stream(Context* context, unsigned flags, bool is_null);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Context* context() const { return context_; }
  unsigned flags() const { return flags_; }
  bool is_null() const { return is_null_; }
  // Streams created without CU_STREAM_NON_BLOCKING order themselves against
  // the context's null stream.
  bool is_blocking() const { return is_null_ || (flags_ & 1u) == 0; }

  // Queues `work`; returns its sequence number (1, 2, ...).
  uint64_t enqueue(Work work);
  uint64_t tail() const;
  bool completed(uint64_t sequence) const { return completed_.load(std::memory_order_acquire) >= sequence; }
  void wait(uint64_t sequence) const;
  void wait_all() const { wait(tail()); }
  uint64_t queued() const;

  // Accepts no more work; the worker ends once the queue is drained.
  void close();
  // Closes and waits for the worker to end (unless called on the worker).
  void join();
  bool finished() const { return finished_.load(std::memory_order_acquire); }

  // The graph being recorded while the stream is captured (driver lock).
  std::shared_ptr<Graph> capture;
  // Unique among all streams ever made.
  uint32_t id() const { return name_.id(); }
  // Names the stream in clocks, for as long as it is held.
  const StreamName& name() const { return name_; }
  // True on the thread of a stream's worker, where host functions run.
  static bool on_a_worker();
  // What the next work queued here is ordered after (driver lock).
  StreamClock clock;

 private:
  void run();

  Context* const context_;
  const unsigned flags_;
  const bool is_null_;
  const StreamName name_;
  mutable std::mutex mutex_;
  std::condition_variable has_work_;
  std::deque<Work> queue_;
  uint64_t enqueued_ = 0;
  bool closing_ = false;
  std::atomic<uint64_t> completed_{0};
  std::atomic<bool> finished_{false};
  std::thread worker_;  // started with the stream
};

// The moment an event's recorded work completed.
struct Marker {
  std::atomic<uint32_t> done{0};
  uint64_t nanoseconds = 0;  // steady clock, written before `done`

  void complete();
  void wait() const;
  bool is_done() const { return done.load(std::memory_order_acquire) != 0; }
};

}  // namespace subdrv
