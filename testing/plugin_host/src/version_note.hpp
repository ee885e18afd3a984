// The version note of a plug-in file, read from the image the loader maps:
// what the plug-in is, without calling it or binding any of its symbols.
#pragma once

#include <expected>
#include <string>

#include "vector_search_plugin.h"

namespace plugin_host {

// Loads the library at `path` (no code of the plug-in runs at load) and
// reads its note; the error says why there is none.
std::expected<PluginVersionNote, std::string> read_version_note(const std::string& path);

}  // namespace plugin_host
