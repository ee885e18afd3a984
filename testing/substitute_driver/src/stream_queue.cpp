#include "stream_queue.hpp"

#include <chrono>

namespace subdrv {

namespace {
std::atomic<uint32_t> next_stream_id{1};
thread_local bool t_on_worker = false;
// The stream whose last reference went on its own worker, inside the work
// that worker ran: the worker must not touch it again.
thread_local const Stream* t_destroyed_on_its_worker = nullptr;
}  // namespace

bool Stream::on_a_worker() { return t_on_worker; }

// The worker starts with the stream: when the system has no thread to give
// (std::system_error), the stream's creation fails, never a later operation
// that has already published what its work would complete (an event's
// record, for one, which others then wait for).
Stream::Stream(Context* context, unsigned flags, bool is_null)
    : context_(context), flags_(flags), is_null_(is_null), name_(next_stream_id.fetch_add(1)) {
  worker_ = std::thread([this] { run(); });
}

Stream::~Stream() {
  close();
  if (worker_.joinable()) {
    // The last reference may go on this very worker (a lambda it ran held it).
    if (worker_.get_id() == std::this_thread::get_id()) {
      t_destroyed_on_its_worker = this;
      worker_.detach();
    } else {
      worker_.join();
    }
  }
}

uint64_t Stream::enqueue(Work work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  has_work_.notify_one();
  return ++enqueued_;
}

uint64_t Stream::tail() const {
  std::lock_guard lock(mutex_);
  return enqueued_;
}

uint64_t Stream::queued() const {
  std::lock_guard lock(mutex_);
  return enqueued_ - completed_.load(std::memory_order_acquire);
}

void Stream::wait(uint64_t sequence) const {
  for (uint64_t seen = completed_.load(std::memory_order_acquire); seen < sequence;
       seen = completed_.load(std::memory_order_acquire)) {
    // Returns at once if the count has moved on from seen, so no completion is missed. With 3
    // done, wait(5) sleeps on 3, then on 4.
    completed_.wait(seen, std::memory_order_acquire);
  }
}

void Stream::close() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  if (!worker_.joinable()) finished_.store(true, std::memory_order_release);
  has_work_.notify_one();
}

void Stream::join() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (!worker_.joinable()) finished_.store(true, std::memory_order_release);
    has_work_.notify_one();
    // Joined only after the lock is released, because run needs mutex_ to drain the queue.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

void Stream::run() {
  t_on_worker = true;
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      has_work_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    work = nullptr;  // drop what the work held before it counts as done
    if (t_destroyed_on_its_worker == this) return;
    completed_.fetch_add(1, std::memory_order_acq_rel);
    completed_.notify_all();
  }
  finished_.store(true, std::memory_order_release);
}

void Marker::complete() {
  nanoseconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  // The release store publishes nanoseconds to a reader that sees done set.
  done.store(1, std::memory_order_release);
  done.notify_all();
}

void Marker::wait() const {
  while (done.load(std::memory_order_acquire) == 0) done.wait(0, std::memory_order_acquire);
}

}  // namespace subdrv
