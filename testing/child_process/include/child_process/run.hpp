// Runs a program in a child process whose library search path is exactly the
// one given (the rest of the environment is passed on), and collects what it
// writes on standard output. For tests and benchmarks that need a process of
// its own: a fresh loader, a library search nothing has bound yet.
#pragma once

#include <string>
#include <vector>

namespace child_process {

struct Output {
  int exit_status = -1;  // -1: not started, or ended by a signal
  int signal = 0;        // the signal that ended it, 0 if none did
  std::string out;
};

// argv[0] is found on PATH when it has no slash.
Output run_with_library_path(const std::vector<std::string>& argv, const std::string& library_path);

}  // namespace child_process
