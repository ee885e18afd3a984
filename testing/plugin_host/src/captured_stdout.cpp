#include "captured_stdout.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "file_descriptor.hpp"

namespace plugin_host {

namespace {

std::unexpected<std::string> failed(const char* what) {
  return std::unexpected(std::string(what) + ": " + std::strerror(errno));
}

// A memory file rather than a pipe: nothing has to read while the call
// writes, however much it writes.
std::expected<std::string, std::string> read_from_start(int fd) {
  std::string contents;
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t count = pread(fd, buffer, sizeof buffer, offset);
    if (count == 0) return contents;
    if (count < 0) {
      if (errno == EINTR) continue;
      return failed("reading the captured output");
    }
    contents.append(buffer, static_cast<size_t>(count));
    offset += count;
  }
}

}  // namespace

std::expected<std::string, std::string> capture_stdout(const std::function<void()>& call) {
  // Whatever stdio holds belongs to the real standard output.
  if (std::fflush(stdout) != 0) return failed("writing standard output");
  FileDescriptor saved(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (saved.get() < 0) return failed("standard output");
  FileDescriptor memory(memfd_create("plugin-host-stdout", MFD_CLOEXEC));
  if (memory.get() < 0) return failed("capturing standard output");
  if (dup2(memory.get(), STDOUT_FILENO) < 0) return failed("capturing standard output");
  call();
  // Bytes the call left in stdio's buffer are its output too.
  const bool flushed = std::fflush(stdout) == 0;
  const int flush_error = errno;
  if (dup2(saved.get(), STDOUT_FILENO) < 0) return failed("restoring standard output");
  if (!flushed) {
    std::clearerr(stdout);
    errno = flush_error;
    return failed("capturing standard output");
  }
  return read_from_start(memory.get());
}

}  // namespace plugin_host
