// Whether this process can start threads. qemu-user given a glibc whose loader
// and libc.so come from different builds hangs in pthread_create, so a forked
// child tries first and the caller skips threaded work if it does not return.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace test_support {

inline bool threads_start() {
  static const bool started = [] {
    const pid_t child = fork();
    if (child == 0) {
      std::thread([] {}).join();
      _exit(0);
    }
    if (child < 0) return false;
    for (int waited_ms = 0; waited_ms < 3000; waited_ms += 20) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child)
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      usleep(20 * 1000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return false;
  }();
  return started;
}

}  // namespace test_support
