/*
 * Allocates the error objects handed to the host, with a static fallback for the guard.
 */
#include "plugin_error.hpp"

#include <new>
#include <utility>

namespace entry {

PluginError* make_plugin_error(rt::Error error) {
  // release_error casts this header pointer back to delete the whole object.
  return &(new PluginErrorObject{{&plugin_error_ops}, std::move(error)})->header;
}

PluginError* make_guard_error() {
  try {
    return make_plugin_error(rt::Error(kGuardMessage));
  } catch (const std::bad_alloc&) {
    return &preallocated_guard_error;
  }
}

}  // namespace entry
