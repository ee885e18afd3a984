#include "hyperparameters.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "json_object_reader.hpp"
#include "metering/counters.h"
#include "errors/panic.hpp"

namespace entry {

namespace {

// Owns the host's text buffer until it is released.
class HostTextBuffer {
 public:
  explicit HostTextBuffer(const PluginHyperparameters& record)
      : data_(record.data), capacity_(record.capacity), length_(record.length) {}
  HostTextBuffer(const HostTextBuffer&) = delete;
  HostTextBuffer& operator=(const HostTextBuffer&) = delete;
  ~HostTextBuffer() { release(); }

  bool length_fits() const { return length_ <= capacity_; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(data_), static_cast<size_t>(length_)};
  }
  // The host allocated it on the shared heap; capacity 0 means no buffer.
  void release() noexcept {
    if (capacity_ != 0) __heap_free(data_, static_cast<size_t>(capacity_), 1);
    capacity_ = 0;
    length_ = 0;
  }

 private:
  uint8_t* data_;
  uint64_t capacity_;
  uint64_t length_;
};

}  // namespace

std::optional<Hyperparameters> take_hyperparameters(const PluginHyperparameters* record) {
  // The one object returned on every path: built in the caller's place.
  std::optional<Hyperparameters> parsed;
  if (record == nullptr || record->capacity == PLUGIN_HYPERPARAMETERS_ABSENT) return parsed;
  HostTextBuffer buffer(*record);
  RT_ASSERT(buffer.length_fits());
  // On a failure, and when the heap throws, the reader has emptied the map
  // before the buffer goes.
  const rt::Result<void> read = read_json_object(buffer.text(), parsed.emplace());
  buffer.release();
  if (!read) rt::panic_unwrap_failed(read.error().message());
  return parsed;
}

}  // namespace entry
