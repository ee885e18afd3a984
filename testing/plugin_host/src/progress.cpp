#include "progress.hpp"

namespace plugin_host {

Progress::Progress(std::FILE* out, bool shown)
    : out_(out), shown_(shown), start_(std::chrono::steady_clock::now()) {}

double Progress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::end_count_line() {
  if (!counting_) return;
  std::fputc('\n', out_);
  counting_ = false;
}

void Progress::phase(std::string_view what) {
  if (!shown_) return;
  std::lock_guard lock(mutex_);
  end_count_line();
  std::fprintf(out_, "plugin-host: [%.2f s] %.*s\n", seconds(), static_cast<int>(what.size()), what.data());
  std::fflush(out_);
}

void Progress::start_count(std::string_view what, size_t total) {
  if (!shown_) return;
  std::lock_guard lock(mutex_);
  end_count_line();
  counting_ = true;
  count_what_ = what;
  count_began_ = seconds();
  count_total_ = total;
  shown_done_ = 0;
  shown_percent_ = 0;
  show_count();
}

void Progress::count(size_t done) {
  if (!shown_) return;
  std::lock_guard lock(mutex_);
  // A rewrite per whole percent is enough to watch, and keeps the writes to
  // the terminal few however many items there are.
  const size_t percent = count_total_ == 0 ? 100 : done * 100 / count_total_;
  if (!counting_ || done <= shown_done_ || (percent == shown_percent_ && done < count_total_)) return;
  shown_done_ = done;
  shown_percent_ = percent;
  show_count();
}

// The line only grows, so rewriting it leaves nothing of the old one.
void Progress::show_count() {
  std::fprintf(out_, "\rplugin-host: [%.2f s] %s: %zu/%zu", count_began_, count_what_.c_str(), shown_done_,
               count_total_);
  if (shown_done_ >= count_total_) end_count_line();
  std::fflush(out_);
}

void Progress::finish() {
  if (!shown_) return;
  std::lock_guard lock(mutex_);
  end_count_line();
  std::fprintf(out_, "plugin-host: [%.2f s] done\n", seconds());
  std::fflush(out_);
}

}  // namespace plugin_host
