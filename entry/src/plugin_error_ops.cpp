// The host side of the error object: reading its message and releasing it.
#include "plugin_error.hpp"

namespace entry {

namespace {

const PluginErrorObject* object_of(const PluginError* error) {
  return reinterpret_cast<const PluginErrorObject*>(error);
}

const char* error_message(const PluginError* error, size_t* length) {
  const std::string& message = object_of(error)->error.message();
  if (length != nullptr) *length = message.size();
  return message.c_str();
}

void release_error(PluginError* error) {
  delete reinterpret_cast<PluginErrorObject*>(error);
}

const char* guard_message(const PluginError* /*error*/, size_t* length) {
  if (length != nullptr) *length = sizeof kGuardMessage - 1;
  return kGuardMessage;
}

// The object outlives every host that receives it.
void keep_error(PluginError* /*error*/) {}

constinit const PluginErrorOps preallocated_error_ops = {guard_message, keep_error};

}  // namespace

constinit const PluginErrorOps plugin_error_ops = {error_message, release_error};

constinit PluginError preallocated_guard_error = {&preallocated_error_ops};

}  // namespace entry
