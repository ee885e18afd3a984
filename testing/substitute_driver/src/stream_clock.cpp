/*
 * Keeps entries_ sorted by stream id with one entry per stream, so lookups can use binary search
 * and merge can walk two clocks in step.
 */
#include "stream_clock.hpp"

#include <algorithm>

namespace subdrv {

StreamClock& StreamClock::operator=(const StreamClock& other) {
  // Without this test, self-assignment would clear the entries it is about to merge.
  if (this != &other) {
    entries_.clear();
    merge(other);
  }
  return *this;
}

void StreamClock::advance(const StreamName& stream, uint64_t sequence) {
  const uint32_t id = stream.id();
  auto at = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const Entry& e, uint32_t wanted) { return e.stream < wanted; });
  if (at != entries_.end() && at->stream == id) {
    // Overwrites without comparing, so callers must pass rising sequence numbers.
    at->sequence = sequence;
  } else {
    entries_.insert(at, Entry{id, sequence, stream.id_});
  }
}

void StreamClock::merge(const StreamClock& other) {
  std::vector<Entry> merged;
  merged.reserve(entries_.size() + other.entries_.size());
  auto mine = entries_.cbegin();
  auto theirs = other.entries_.cbegin();
  while (mine != entries_.cend() || theirs != other.entries_.cend()) {
    Entry next;
    if (theirs == other.entries_.cend() || (mine != entries_.cend() && mine->stream < theirs->stream)) {
      next = *mine++;
    } else if (mine == entries_.cend() || theirs->stream < mine->stream) {
      next = *theirs++;
    } else {
      next = *mine++;
      // The later sequence wins for a shared stream: {1:5, 3:2} merged with {1:7, 2:4} gives {1:7,
      // 2:4, 3:2}.
      next.sequence = std::max(next.sequence, theirs++->sequence);
    }
    if (!next.name.expired()) merged.push_back(std::move(next));
  }
  entries_ = std::move(merged);
}

bool StreamClock::covers(uint32_t stream, uint64_t sequence) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), stream,
                             [](const Entry& e, uint32_t wanted) { return e.stream < wanted; });
  // An entry at 5 covers 1 to 5; a stream without an entry is not covered.
  return at != entries_.end() && at->stream == stream && at->sequence >= sequence;
}

}  // namespace subdrv
