// Progress of the host's long phases (GPU setup, generation, the nearest
// vectors, scoring) for a person watching: one line per phase on standard
// error, each stamped with the time since the first, and a counter line
// rewritten in place. Shown only when standard error is a terminal, so
// pipes, files and the --json report never carry it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace plugin_host {

class Progress {
 public:
  // Reports to `out` only if `shown`; a hidden Progress does nothing.
  Progress(std::FILE* out, bool shown);

  // A phase begins: "plugin-host: [1.25 s] generating the instance".
  void phase(std::string_view what);
  // A phase that counts its items: "plugin-host: [1.25 s] <what>: 0/<total>",
  // then rewritten in place by count().
  void start_count(std::string_view what, size_t total);
  // `done` items of the counting phase are done: its line shows every whole
  // percent and ends when `done` reaches the total. Callers may come from any
  // thread, in any order: the count shown only grows.
  void count(size_t done);
  // The last line: the time all phases took.
  void finish();

 private:
  double seconds() const;
  void end_count_line();

  std::FILE* out_;
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  void show_count();

  // The counter line being rewritten, if any.
  bool counting_ = false;
  std::string count_what_;
  double count_began_ = 0;
  size_t count_total_ = 0;
  size_t shown_done_ = 0;
  size_t shown_percent_ = 0;
};

}  // namespace plugin_host
