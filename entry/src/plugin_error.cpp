#include "plugin_error.hpp"

#include <utility>

namespace entry {

PluginError* make_plugin_error(rt::Error error) {
  return &(new PluginErrorObject{{&plugin_error_ops}, std::move(error)})->header;
}

}  // namespace entry
