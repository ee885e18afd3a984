/*
 * Spawns the program with its standard output on a pipe, reads that pipe to its end, then reaps
 * the child and decodes its status. A pipe or spawn failure yields the default Output.
 */
#include "child_process/run.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace child_process {
namespace {

// The calling process's environment with LD_LIBRARY_PATH replaced.
std::vector<std::string> environment_with(const std::string& library_path) {
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + library_path};
  for (char** e = environ; *e != nullptr; ++e) {
    // The 16 characters compared include the '=', so a variable such as LD_LIBRARY_PATH_OLD is
    // still passed on.
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.emplace_back(*e);
  }
  return env;
}

// The pointers borrow the strings' buffers, so `strings` must stay alive and unchanged until the
// spawn; the final null ends the array.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Output run_with_library_path(const std::vector<std::string>& argv, const std::string& library_path) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment_with(library_path);
  std::vector<char*> arg_pointers = pointers_to(args);
  std::vector<char*> env_pointers = pointers_to(env);

  int out_pipe[2];
  if (pipe(out_pipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[1]);
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds this write end, the read loop below would never see end of file.
  close(out_pipe[1]);
  Output result;
  if (spawned == 0) {
    char buffer[4096];
    // Drained before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  close(out_pipe[0]);
  return result;
}

}  // namespace child_process
