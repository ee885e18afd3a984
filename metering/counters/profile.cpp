// The profiling build's runtime: hands each thread its copy of the counters,
// adds a copy to the section's counters when its thread ends, and writes the
// block counts of every module registered in the __metering_profile section.
// Built unmetered. It may run while other threads still run metered code
// (exit, quick_exit, or just before _exit), possibly holding the heap's
// locks, so it takes its memory from mmap, synchronises with atomics only,
// and writes with system calls.
#include "metering/profile.h"

#include "metering/counters.h"
#include "metering/key_derivation.h"
#include "metering/profile_format.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#ifndef METERING_SEED
#error "METERING_SEED must be the build's metering seed"
#endif

using metering::ProfiledFunction;
using metering::ProfiledModule;

// Defined by the linker around the sections (named as the format's header
// names them); hidden so each library walks its own records, weak so a
// library without any still links.
extern "C" {
[[gnu::visibility("hidden"), gnu::weak]] extern const ProfiledModule records_start[] __asm__(
    METERING_SECTION_START(METERING_PROFILE_RECORDS_SECTION));
[[gnu::visibility("hidden"), gnu::weak]] extern const ProfiledModule records_stop[] __asm__(
    METERING_SECTION_STOP(METERING_PROFILE_RECORDS_SECTION));
[[gnu::visibility("hidden"), gnu::weak]] extern uint64_t counts_start[] __asm__(
    METERING_SECTION_START(METERING_PROFILE_COUNTS_SECTION));
[[gnu::visibility("hidden"), gnu::weak]] extern uint64_t counts_stop[] __asm__(
    METERING_SECTION_STOP(METERING_PROFILE_COUNTS_SECTION));
}

__thread uint64_t* __metering_profile_thread_counts = nullptr;

namespace {

// A thread's copy of the section's counters, behind a header. Copies are
// never unmapped: the list only grows, so walking it needs no lock, and a
// copy whose thread ended is handed to the next thread that starts.
struct ThreadCopy {
  ThreadCopy* next;
  std::atomic<bool> in_use;
};
static_assert(sizeof(ThreadCopy) % alignof(uint64_t) == 0);

std::atomic<ThreadCopy*> copies{nullptr};

size_t counter_count() {
  return static_cast<size_t>(counts_stop - counts_start);
}

uint64_t* counters_of(ThreadCopy* copy) { return reinterpret_cast<uint64_t*>(copy + 1); }

uint64_t load(const uint64_t* counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

// Acquire: the counters of a copy handed back are zero.
ThreadCopy* take_free_copy() {
  for (ThreadCopy* copy = copies.load(std::memory_order_acquire); copy != nullptr; copy = copy->next) {
    bool in_use = false;
    if (copy->in_use.compare_exchange_strong(in_use, true, std::memory_order_acquire, std::memory_order_relaxed)) {
      return copy;
    }
  }
  return nullptr;
}

ThreadCopy* map_new_copy() {
  void* pages = mmap(nullptr, sizeof(ThreadCopy) + counter_count() * sizeof(uint64_t), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  auto* copy = new (pages) ThreadCopy{copies.load(std::memory_order_relaxed), {true}};
  // Release: a walker that finds the copy sees its header.
  while (!copies.compare_exchange_weak(copy->next, copy, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return copy;
}

// Adds the copy of a thread that ends to the section's counters and hands the
// copy back, zeroed. A dump that runs meanwhile may see a count in both.
void merge_copy(void* value) {
  auto* copy = static_cast<ThreadCopy*>(value);
  uint64_t* counter = counters_of(copy);
  for (size_t i = 0; i < counter_count(); ++i) {
    const uint64_t count = load(&counter[i]);
    if (count == 0) continue;
    __atomic_fetch_add(&counts_start[i], count, __ATOMIC_RELAXED);
    __atomic_store_n(&counter[i], 0, __ATOMIC_RELAXED);
  }
  // Code that still runs on this thread (later destructors) asks again; the
  // key's destructors then run once more.
  __metering_profile_thread_counts = nullptr;
  copy->in_use.store(false, std::memory_order_release);
}

// One key per copy of the library, whose destructor merges the ending
// thread's copy; deleted when the library goes, so that no thread's end runs
// into unloaded code.
pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t copy_key;
std::atomic<bool> key_created{false};

void create_key() {
  if (pthread_key_create(&copy_key, merge_copy) == 0) key_created.store(true, std::memory_order_release);
}

// The section's counter plus the same counter in every copy in use: the
// threads still running, and the one that exits, whose keys run no
// destructor.
uint64_t total_count(const uint64_t* counter) {
  const size_t index = static_cast<size_t>(counter - counts_start);
  uint64_t total = load(counter);
  for (ThreadCopy* copy = copies.load(std::memory_order_acquire); copy != nullptr; copy = copy->next) {
    if (copy->in_use.load(std::memory_order_relaxed)) total += load(&counters_of(copy)[index]);
  }
  return total;
}

}  // namespace

uint64_t* __metering_profile_thread_counts_slow() {
  ThreadCopy* copy = take_free_copy();
  if (copy == nullptr) copy = map_new_copy();
  // Without memory of its own, the thread counts in the section itself: it
  // may then lose counts to other threads, but never faults.
  if (copy == nullptr) return __metering_profile_thread_counts = counts_start;
  pthread_once(&key_once, create_key);
  // Without a key the copy is never merged, only counted as one in use.
  if (key_created.load(std::memory_order_acquire)) pthread_setspecific(copy_key, copy);
  return __metering_profile_thread_counts = counters_of(copy);
}

namespace {

constexpr size_t kMaxDigits = 20;

// Measures (no buffer) or fills a buffer of the measured size. Counts may
// still grow between the two passes, so a number is measured at its widest.
class Text {
 public:
  explicit Text(char* buffer) : buffer_(buffer) {}

  void add(std::string_view text) {
    if (buffer_ != nullptr) std::memcpy(buffer_ + size_, text.data(), text.size());
    size_ += text.size();
  }

  void add_number(uint64_t value, int base = 10) {
    if (buffer_ == nullptr) {
      size_ += kMaxDigits;
      return;
    }
    char digits[kMaxDigits];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
    add({digits, static_cast<size_t>(result.ptr - digits)});
  }

  void add_signed(int64_t value) {
    if (buffer_ == nullptr) {
      size_ += 1 + kMaxDigits;
      return;
    }
    if (value < 0) add("-");
    add_number(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  }

  void add_hex(uint64_t value) {
    add("0x");
    add_number(value, 16);
  }

  size_t size() const { return size_; }

 private:
  char* buffer_;
  size_t size_ = 0;
};

void format_module(Text& text, const ProfiledModule& module) {
  text.add("source\t");
  text.add(module.source);
  text.add("\nidentity\t");
  text.add_hex(module.identity);
  text.add("\n# function\tblock\tcount\n");
  const uint64_t* counter = module.counts;
  for (uint64_t f = 0; f < module.function_count; ++f) {
    const ProfiledFunction& function = module.functions[f];
    for (uint64_t block = 0; block < function.blocks; ++block, ++counter) {
      text.add(function.name);
      text.add("\t");
      text.add_number(block);
      text.add("\t");
      text.add_number(total_count(counter));
      text.add("\n");
    }
  }
}

// The signature the counts start from: the build's start value, or in a
// forked child the signature at the fork (its counts start from zero there).
std::atomic<uint64_t> counted_from_signature{metering::signature_start(METERING_SEED)};

// The globals, and what the writing thread charged that they do not hold: all
// it charged since its last commit (an overdrawing commit clears the fuel the
// budget took; its signature stays pending), so that the counts can be
// checked against the run however it ended.
void format_run(Text& text) {
  text.add("start_signature\t");
  text.add_hex(counted_from_signature.load(std::memory_order_relaxed));
  text.add("\nfuel_remaining\t");
  text.add_signed(__atomic_load_n(&__fuel_remaining, __ATOMIC_RELAXED));
  text.add("\nruntime_signature\t");
  text.add_hex(__atomic_load_n(&__runtime_signature, __ATOMIC_RELAXED));
  text.add("\npending\t");
  text.add_signed(__thread_local_fuel_used);
  text.add("\t");
  text.add_hex(__thread_local_runtime_signature);
  text.add("\n");
}

void format_profile(Text& text) {
  text.add(METERING_COUNT_FILE_HEADER "\nseed\t");
  text.add_hex(METERING_SEED);
  text.add("\n");
  format_run(text);
  for (const ProfiledModule* module = records_start; module != records_stop; ++module) {
    format_module(text, *module);
  }
}

// One line on standard error; the process goes on ending as it would.
void report_unwritten(const char* path, const char* reason, const char* detail = nullptr) {
  const std::string_view parts[] = {"metering profile: the counts were not written to ", path, ": ", reason,
                                    detail != nullptr ? ": " : "", detail != nullptr ? detail : "", "\n"};
  iovec line[std::size(parts)];
  for (size_t i = 0; i < std::size(parts); ++i) line[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  // Nothing more to do if standard error cannot take it either.
  static_cast<void>(writev(STDERR_FILENO, line, static_cast<int>(std::size(line))));
}

// English, fixed, allocating nothing (strerror may, to translate).
const char* describe(int error) {
  const char* description = strerrordesc_np(error);
  return description != nullptr ? description : "unknown error";
}

// Only a regular file: a FIFO or a device would block the process's end or
// take the counts somewhere they cannot be read back. Non-blocking, so a FIFO
// without a reader is refused (ENXIO) instead of waited on.
int open_count_file(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // ENXIO: a FIFO without a reader, or a device without its device.
    if (errno == ENXIO || errno == EISDIR) {
      report_unwritten(path, "not a regular file");
    } else {
      report_unwritten(path, "cannot open it", describe(errno));
    }
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    report_unwritten(path, "not a regular file");
    close(fd);
    return -1;
  }
  return fd;
}

// Writes until done or stopped; returns the bytes written, errno telling
// what stopped it when that is fewer.
size_t write_all(int fd, const char* data, size_t size) {
  size_t written = 0;
  while (written < size) {
    const ssize_t result = write(fd, data + written, size - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    written += static_cast<size_t>(result);
  }
  return written;
}

char* put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// "<written> of <size> bytes written", what a short write left.
void report_short_write(const char* path, size_t written, size_t size, int error) {
  char text[2 * kMaxDigits + 32];
  char* end = std::to_chars(text, text + kMaxDigits, written).ptr;
  end = put(end, " of ");
  end = std::to_chars(end, end + kMaxDigits, size).ptr;
  *put(end, " bytes written") = '\0';
  report_unwritten(path, text, describe(error));
}

// One write per copy: appends of several copies do not interleave. A short
// write (a full disk, a file size limit) is said, with what stopped it.
void append_to(const char* path, const char* data, size_t size) {
  const int fd = open_count_file(path);
  if (fd < 0) return;
  const size_t written = write_all(fd, data, size);
  if (written < size) report_short_write(path, written, size, errno);
  // Some file systems report a failed write only here.
  if (close(fd) != 0 && errno != EINTR && written == size) {
    report_unwritten(path, "closing it failed", describe(errno));
  }
}

std::atomic<bool> flushed{false};

}  // namespace

extern "C" void metering_profile_flush(void) {
  if (flushed.exchange(true, std::memory_order_relaxed)) return;
  const char* path = std::getenv("METERING_PROFILE_FILE");
  if (path == nullptr || *path == '\0') return;
  Text measured(nullptr);
  format_profile(measured);
  void* pages = mmap(nullptr, measured.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    report_unwritten(path, "no memory to format them in", describe(errno));
    return;
  }
  Text text(static_cast<char*>(pages));
  format_profile(text);
  append_to(path, static_cast<const char*>(pages), text.size());
  munmap(pages, measured.size());
}

namespace {

// A .fini_array entry: on exit (also exit(87) when the budget is overdrawn)
// it runs after the atexit handlers and static destructors, whose blocks are
// then counted too; on dlclose it is the counters' last chance.
[[gnu::destructor]] void flush_at_end() {
  metering_profile_flush();
  if (key_created.load(std::memory_order_acquire)) pthread_key_delete(copy_key);
}

// A forked child counts its own run from the fork: its file must not hold
// its parent's counts a second time. Only the forking thread lives on, so
// the other threads' copies are free again.
void start_child_from_zero() {
  uint64_t* const own = __metering_profile_thread_counts;
  for (ThreadCopy* copy = copies.load(std::memory_order_acquire); copy != nullptr; copy = copy->next) {
    std::memset(counters_of(copy), 0, counter_count() * sizeof(uint64_t));
    if (counters_of(copy) != own) copy->in_use.store(false, std::memory_order_release);
  }
  std::memset(counts_start, 0, counter_count() * sizeof(uint64_t));
  // What the forking thread has pending was counted before the fork; the
  // child commits it.
  counted_from_signature.store(
      __atomic_load_n(&__runtime_signature, __ATOMIC_RELAXED) ^ __thread_local_runtime_signature,
      std::memory_order_relaxed);
  flushed.store(false, std::memory_order_relaxed);
}

// Registered at load, since both may come before anything is counted: a
// forked child starts from zero, and quick_exit (no destructors run) still
// writes the counts. glibc drops both registrations when the library is
// unloaded.
[[gnu::constructor]] void register_endings() {
  pthread_atfork(nullptr, nullptr, start_child_from_zero);
  at_quick_exit(metering_profile_flush);
}

}  // namespace
