// A strict reader of one JSON object (RFC 8259) straight into the map the
// algorithm receives, and the release of such a map without heap requests.
// Our own because the reader runs metered: it charges for every block it
// runs, and a general-purpose reader runs several times more of them.
#pragma once

#include <string_view>

#include "invector_faster/slot.hpp"
#include "errors/error.hpp"

namespace entry {

// The text must be one object, surrounded only by space, tab, line feed and
// carriage return. Containers opening at level 128 are refused (the object is
// level 1); a repeated key keeps its last value; strings must be well-formed
// UTF-8. Errors read "<what> at line L, column C". The map is built in
// `object`, which must be empty; on an error, and when the heap throws, it is
// empty again (released without heap requests) before this returns.
struct ReadSummary {
  // False when no value of the object is an array or an object, so that it
  // is released without heap requests as it is (empty_containers not needed).
  bool holds_containers;
};
rt::Result<ReadSummary> read_json_object(std::string_view text,
                                         invector_faster::Hyperparameters& object);

// Empties every container of `object`, deepest first. nlohmann's release of
// a non-empty container makes a heap request (a stack of the elements); this
// one makes none, so it cannot fail when the heap is exhausted.
void empty_containers(invector_faster::Hyperparameters& object);

}  // namespace entry
