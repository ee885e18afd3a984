// What a call writes to standard output, kept instead of written: the
// plug-in's help prints on its own, and --json must stay one JSON object.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace plugin_host {

// Runs `call` with file descriptor 1 on a memory file and returns every byte
// written there, through stdio or straight to the descriptor; standard output
// is back in place afterwards. A failure to move it, to flush what the call
// left in stdio or to read it back is the error's message.
std::expected<std::string, std::string> capture_stdout(const std::function<void()>& call);

}  // namespace plugin_host
