#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "invector_faster/slot.hpp"
#include "errors/panic.hpp"

namespace invector_faster {

void help() {
  static constexpr std::string_view text = "No help information available.\n";
  // Flushed at once, as a line-buffered stream would: a failed write must
  // surface here, not at exit.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    const int error = errno;
    std::clearerr(stdout);
    rt::panic(std::string("failed printing to stdout: ") + std::strerror(error));
  }
}

}  // namespace invector_faster
