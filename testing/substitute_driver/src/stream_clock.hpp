// What a stream's next work is ordered after, as a vector clock: for each
// stream, the sequence number of its latest work that stream order (the same
// stream, an event waited for, the null stream's implicit synchronisation)
// puts before. Kept under the driver lock.
#pragma once

#include <cstdint>
#include <map>

namespace subdrv {

class StreamClock {
 public:
  void advance(uint32_t stream, uint64_t sequence) { at_[stream] = sequence; }
  void merge(const StreamClock& other) {
    for (const auto& [stream, sequence] : other.at_) {
      uint64_t& mine = at_[stream];
      if (sequence > mine) mine = sequence;
    }
  }
  // Whether work `sequence` of `stream` is ordered before.
  bool covers(uint32_t stream, uint64_t sequence) const {
    auto it = at_.find(stream);
    return it != at_.end() && it->second >= sequence;
  }

 private:
  std::map<uint32_t, uint64_t> at_;
};

}  // namespace subdrv
