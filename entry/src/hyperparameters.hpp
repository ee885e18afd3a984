// The hyperparameter text a host hands to entry_point: the take-over of the
// host's buffer, its strict parse into a JSON object (json_object_reader),
// whose release makes no heap request but the releases.
#pragma once

#include <optional>

#include "invector_faster/slot.hpp"
#include "errors/error.hpp"
#include "vector_search_plugin.h"

namespace entry {

using invector_faster::Hyperparameters;

// Takes over the record's buffer, parses it and frees the buffer (capacity,
// alignment 1) before returning or panicking. Absent when the record says so.
// A parse failure is the panic for a result that had to succeed.
std::optional<Hyperparameters> take_hyperparameters(const PluginHyperparameters* record);

}  // namespace entry
