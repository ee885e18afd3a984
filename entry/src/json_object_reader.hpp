// A strict reader of one JSON object (RFC 8259) into the map the algorithm
// receives. Our own because the reader runs metered: it charges for every
// block it runs, and a general-purpose reader runs several times more of them.
#pragma once

#include <string_view>

#include "invector_faster/hyperparameters.hpp"
#include "errors/error.hpp"

namespace entry {

// The text must be one object, surrounded only by space, tab, line feed and
// carriage return. Containers opening at level 128 are refused (the object is
// level 1); a repeated key keeps its last value; strings must be well-formed
// UTF-8. Errors read "<what> at line L, column C". The map is built in
// `object`, which must be empty; on an error, and when the heap throws, it is
// empty again before this returns.
rt::Result<void> read_json_object(std::string_view text, invector_faster::Hyperparameters& object);

}  // namespace entry
