/*
 * Draws a status line that two sides share: the caller's threads change the phase and its count,
 * while a ticker thread redraws the line so that its time moves on. Both work under mutex_, which
 * line_text, draw and end_line expect to be held already. Starting a phase first closes the one
 * before it, and finish closes the last.
 */
#include "progress.hpp"

namespace plugin_host {
namespace {

// Often enough that the time seems to run, rarely enough to cost nothing.
constexpr std::chrono::milliseconds kRedrawInterval{250};

}  // namespace

Progress::Progress(std::FILE* out, bool shown) : out_(out), shown_(shown), start_(Clock::now()) {
  if (shown_) ticker_ = std::thread([this] { tick(); });
}

Progress::~Progress() {
  if (!ticker_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the ticker from missing it between its check and its
    // wait. The lock must be gone before join, because tick takes it again to leave its loop.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  ticker_.join();
}

double Progress::seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Progress::tick() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; })) {
    if (in_phase_) draw();
  }
}

std::string Progress::line_text() const {
  const double elapsed = seconds_since(phase_start_);
  char figures[128];
  if (!counting_) {
    std::snprintf(figures, sizeof figures, " [%.2f s]", elapsed);
    return "plugin-host: " + what_ + figures;
  }
  int used = std::snprintf(figures, sizeof figures, ": %zu/%zu [%.2f s", shown_done_, count_total_, elapsed);
  // No rate is shown before the first item, which also keeps the division below from a zero rate.
  // With 10 of 50 done after 2 s, the rate is 5/s and 40 / 5 gives "about 8.0 s left".
  if (shown_done_ > 0 && elapsed > 0) {
    const double rate = static_cast<double>(shown_done_) / elapsed;
    used += std::snprintf(figures + used, sizeof figures - used, ", %.0f/s", rate);
    if (shown_done_ < count_total_) {
      const double left = static_cast<double>(count_total_ - shown_done_) / rate;
      std::snprintf(figures + used, sizeof figures - used, left < 10 ? ", about %.1f s left" : ", about %.0f s left",
                    left);
    }
  }
  return "plugin-host: " + what_ + figures + "]";
}

// Rewrites the phase's line in place, blanking what a longer one left.
void Progress::draw() {
  const std::string text = line_text();
  const size_t blank = drawn_length_ > text.size() ? drawn_length_ - text.size() : 0;
  std::fprintf(out_, "\r%s%*s", text.c_str(), static_cast<int>(blank), "");
  drawn_length_ = text.size();
  std::fflush(out_);
}

// The phase's line with its final figures.
void Progress::end_line() {
  if (!in_phase_) return;
  draw();
  std::fputc('\n', out_);
  std::fflush(out_);
  in_phase_ = false;
  counting_ = false;
  drawn_length_ = 0;
}

void Progress::phase(std::string_view what) {
  if (!shown_) return;
  std::lock_guard lock(mutex_);
  // Must come before the fields change: it draws the old phase's last line from them, and clears
  // counting_.
  end_line();
  in_phase_ = true;
  what_ = what;
  phase_start_ = Clock::now();
  draw();
}

void Progress::start_count(std::string_view what, size_t total) {
  if (!shown_) return;
  std::lock_guard lock(mutex_);
  end_line();
  in_phase_ = true;
  counting_ = true;
  what_ = what;
  phase_start_ = Clock::now();
  count_total_ = total;
  shown_done_ = 0;
  shown_percent_ = 0;
  draw();
}

void Progress::count(size_t done) {
  if (!shown_) return;
  std::lock_guard lock(mutex_);
  // A rewrite per whole percent is enough to watch, and keeps the writes to
  // the terminal few however many items there are.
  const size_t percent = count_total_ == 0 ? 100 : done * 100 / count_total_;
  // With a total of 400, a count of 3 is still 0 percent and is dropped, while 4 is drawn. The
  // final count is drawn even if its percent is unchanged.
  if (!counting_ || done <= shown_done_ || (percent == shown_percent_ && done < count_total_)) return;
  shown_done_ = done;
  shown_percent_ = percent;
  draw();
}

void Progress::finish() {
  if (!shown_) return;
  std::lock_guard lock(mutex_);
  end_line();
  std::fprintf(out_, "plugin-host: done in %.2f s\n", seconds_since(start_));
  std::fflush(out_);
}

}  // namespace plugin_host
