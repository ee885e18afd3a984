// What a stream's next work is ordered after, as a vector clock: for each
// stream, the sequence number of its latest work that stream order (the same
// stream, an event waited for, the null stream's implicit synchronisation)
// puts before. Kept under the driver lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace subdrv {

// A stream as clocks name it. Clocks keep a stream's entry only while its
// name is held: by the stream itself until it is gone (destroyed, with its
// work done), and by what may still ask about its work after that (a free
// whose memory waits in a pool). Once nothing holds it, nothing can ask:
// lifetimes and uses of the stream's work are settled once that work has run.
class StreamName {
 public:
  StreamName() = default;
  explicit StreamName(uint32_t id) : id_(std::make_shared<const uint32_t>(id)) {}
  uint32_t id() const { return id_ ? *id_ : 0; }

 private:
  friend class StreamClock;
  std::shared_ptr<const uint32_t> id_;
};

class StreamClock {
 public:
  StreamClock() = default;
  // A copy leaves out the streams no one names any more.
  StreamClock(const StreamClock& other) { merge(other); }
  StreamClock& operator=(const StreamClock& other);

  void advance(const StreamName& stream, uint64_t sequence);
  // Also drops the entries of streams no one names any more, so that a clock
  // that keeps merging stays as small as the streams that matter.
  void merge(const StreamClock& other);
  // Whether work `sequence` of `stream` is ordered before.
  bool covers(uint32_t stream, uint64_t sequence) const;
  bool covers(const StreamName& stream, uint64_t sequence) const { return covers(stream.id(), sequence); }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t stream;
    uint64_t sequence;
    std::weak_ptr<const uint32_t> name;
  };
  std::vector<Entry> entries_;  // by stream
};

}  // namespace subdrv
