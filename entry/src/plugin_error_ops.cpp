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

}  // namespace

constinit const PluginErrorOps plugin_error_ops = {error_message, release_error};

}  // namespace entry
