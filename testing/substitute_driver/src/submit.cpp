/*
 * Queues work so that a context's null stream and its blocking streams wait for each other's
 * earlier work, or records it in a graph during capture.
 */
#include "submit.hpp"

#include <utility>
#include <vector>

namespace subdrv {

uint64_t enqueue_ordered(Stream& stream, Stream::Work work) {
  return enqueue_ordered_with(stream, [&](const Stream&) { return std::move(work); });
}

uint64_t enqueue_ordered_with(Stream& stream, const WorkMaker& make_work) {
  Context& context = *stream.context();
  // Held until the work is queued, so no other submission here slips in after the tails are read.
  std::lock_guard lock(context.submit_mutex);
  std::vector<std::pair<std::shared_ptr<Stream>, uint64_t>> before;
  if (stream.is_null()) {
    for (auto& other : context.blocking_streams) {
      stream.clock.merge(other->clock);
      const uint64_t tail = other->tail();
      if (!other->completed(tail)) before.emplace_back(other, tail);
    }
  } else if (stream.is_blocking() && context.null_stream) {
    stream.clock.merge(context.null_stream->clock);
    const uint64_t tail = context.null_stream->tail();
    if (!context.null_stream->completed(tail)) before.emplace_back(context.null_stream, tail);
  }
  if (!before.empty()) {
    // The wait runs on this stream's worker, not in the caller.
    stream.enqueue([before = std::move(before)] {
      for (auto& [other, sequence] : before) other->wait(sequence);
    });
  }
  // The maker sees the merged clock before this work advances it. If the wait took 5, the work
  // gets 6.
  const uint64_t sequence = stream.enqueue(make_work(stream));
  stream.clock.advance(stream.name(), sequence);
  return sequence;
}

void submit(const std::shared_ptr<Stream>& stream, Submitter submitter) {
  if (stream->capture) {
    stream->capture->nodes.push_back(std::move(submitter));
  } else {
    submitter(*stream);
  }
}

}  // namespace subdrv
