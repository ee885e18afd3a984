// The error object entry_point hands to the host: a PluginError header the
// host reads through its table of operations, followed by our error value.
// Made by metered code; read and released by the host through operations
// that are not metered (the host's acts charge nothing and count no bytes).
#pragma once

#include <cstddef>
#include <type_traits>

#include "errors/error.hpp"
#include "vector_search_plugin.h"

namespace entry {

struct PluginErrorObject {
  PluginError header;  // first: the host holds a PluginError*
  rt::Error error;
};
// Standard layout: a PluginError* and the object's address are interchangeable.
static_assert(std::is_standard_layout_v<PluginErrorObject>);
static_assert(offsetof(PluginErrorObject, header) == 0);

// The panic guard's message.
inline constexpr char kGuardMessage[] = "Panic occurred calling solve_challenge";

// Operations of every error object; constant data, no code at load time.
extern const PluginErrorOps plugin_error_ops;

// The guard's error made in advance, for when the heap cannot give a new one:
// static, with operations of its own whose release does nothing.
extern PluginError preallocated_guard_error;

// A new heap object owned by whoever receives the pointer.
PluginError* make_plugin_error(rt::Error error);

// A new object carrying kGuardMessage, or preallocated_guard_error when the
// heap is exhausted.
PluginError* make_guard_error();

}  // namespace entry
