// How work reaches a stream: queued in order (with the null stream's implicit
// ordering against blocking streams), or recorded into the graph that the
// stream is capturing.
#pragma once

#include <memory>

#include "state.hpp"

namespace subdrv {

// Queues `work` on `stream`; returns its sequence number there. Caller holds
// the driver lock (the stream's clock moves on).
uint64_t enqueue_ordered(Stream& stream, Stream::Work work);

// As enqueue_ordered, for work that depends on what it is ordered after:
// `make_work` gets the stream with its clock as it is for this work (the work
// will be number tail() + 1), and returns the work.
using WorkMaker = std::function<Stream::Work(const Stream& target)>;
uint64_t enqueue_ordered_with(Stream& stream, const WorkMaker& make_work);

// Runs `submitter` on the stream now, or records it for graph launches when
// the stream is being captured. Caller holds the driver lock.
void submit(const std::shared_ptr<Stream>& stream, Submitter submitter);

// True when `stream` is being captured (driver lock).
inline bool is_capturing(const Stream& stream) { return stream.capture != nullptr; }

}  // namespace subdrv
