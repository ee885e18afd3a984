// The hyperparameter text a host hands to entry_point: the take-over of the
// host's buffer, its strict parse into a JSON object (json_object_reader),
// and the release of the parsed object.
#pragma once

#include <optional>

#include "invector_faster/slot.hpp"
#include "errors/error.hpp"
#include "vector_search_plugin.h"

namespace entry {

using invector_faster::Hyperparameters;

// The parsed object as entry_point holds it, released without a heap request:
// the reader's own release of a non-empty container allocates, which must not
// fail (and throw from a destructor) when the heap is exhausted.
class ParsedHyperparameters {
 public:
  ParsedHyperparameters(const ParsedHyperparameters&) = delete;
  ParsedHyperparameters& operator=(const ParsedHyperparameters&) = delete;
  ~ParsedHyperparameters();

  const std::optional<Hyperparameters>& value() const { return value_; }

 private:
  friend ParsedHyperparameters take_hyperparameters(const PluginHyperparameters* record);
  // The text is read straight into value_: the map is never moved.
  explicit ParsedHyperparameters(const PluginHyperparameters* record);

  std::optional<Hyperparameters> value_;
  bool holds_containers_ = false;
};

// Takes over the record's buffer, parses it and frees the buffer (capacity,
// alignment 1) before returning or panicking. Absent when the record says so.
// A parse failure is the panic for a result that had to succeed.
ParsedHyperparameters take_hyperparameters(const PluginHyperparameters* record);

}  // namespace entry
