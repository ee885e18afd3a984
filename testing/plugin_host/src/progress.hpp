// Progress of the host's long phases (GPU setup, generation, the nearest
// vectors, scoring) for a person watching: one line per phase on standard
// error, rewritten in place as the phase runs with its elapsed time (and,
// for a phase that counts its items, the count, the rate and an estimate of
// the time left). Shown only when standard error is a terminal, so pipes,
// files and the --json report never carry it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace plugin_host {

class Progress {
 public:
  // Reports to `out` only if `shown`; a hidden Progress does nothing and
  // starts no thread.
  Progress(std::FILE* out, bool shown);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A phase begins, the previous one ends:
  // "plugin-host: generating the instance [1.25 s]".
  void phase(std::string_view what);
  // A phase that counts its items:
  // "plugin-host: <what>: 10/<total> [1.25 s, 8/s, about 3 s left]".
  void start_count(std::string_view what, size_t total);
  // `done` items of the counting phase are done: its line shows every whole
  // percent. Callers may come from any thread, in any order: the count
  // shown only grows.
  void count(size_t done);
  // The last phase ends; the last line: "plugin-host: done in 4.38 s".
  void finish();

 private:
  using Clock = std::chrono::steady_clock;

  static double seconds_since(Clock::time_point start);
  std::string line_text() const;
  void draw();
  void end_line();
  void tick();

  std::FILE* out_;
  bool shown_;
  Clock::time_point start_;

  std::mutex mutex_;
  // The phase whose line is being rewritten, if any.
  bool in_phase_ = false;
  std::string what_;
  Clock::time_point phase_start_;
  bool counting_ = false;
  size_t count_total_ = 0;
  size_t shown_done_ = 0;
  size_t shown_percent_ = 0;
  size_t drawn_length_ = 0;  // of the line as last drawn, to blank what a shorter one leaves

  // Redraws the phase's line while it runs, so that its time moves on.
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread ticker_;
};

}  // namespace plugin_host
