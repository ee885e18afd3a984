// Starts the probe program in a fresh process whose loader sees exactly the
// given library directories: natively the loader's cache is left out too
// (it lists the CUDA toolkit's cuBLAS), for aarch64 the emulator runs it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace nuvex::testing {

// Drops empty pieces: "a||b" gives "a" and "b". An empty launcher thus adds no argument, and the
// probe itself becomes argv[0].
inline std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto end = text.find(separator);
    if (end != 0) parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

struct ProbeOutput {
  // Stays -1 when the pipe or the spawn fails; a child ended by a signal gives -1 too.
  int exit_status = -1;
  std::vector<std::string> lines;
};

inline ProbeOutput run_probe(const std::vector<std::string>& library_dirs, const std::vector<std::string>& steps) {
  std::vector<std::string> args = split(NUVEX_PROBE_LAUNCHER, '|');
  args.push_back(NUVEX_PROBE);
  args.insert(args.end(), steps.begin(), steps.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must not change from here until the
  // spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::string search_path;
  for (const auto& dir : library_dirs) search_path += dir + ":";
  search_path += NUVEX_TARGET_RUNTIME_PATH;
  std::vector<std::string> env_storage = {"LD_LIBRARY_PATH=" + search_path};
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited value is left out so that only ours remains; 16 is the prefix length with its
    // equals sign.
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env_storage.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2];
  if (pipe(out_pipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Runs in the child in this order: stdout must take over the write end before that descriptor is
  // closed.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[1]);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end open, the read loop below would never see end of file.
  close(out_pipe[1]);
  ProbeOutput result;
  if (spawned == 0) {
    std::string out;
    char buffer[4096];
    // Drained before waitpid, since a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.lines = split(out, '\n');
  }
  close(out_pipe[0]);
  return result;
}

}  // namespace nuvex::testing
