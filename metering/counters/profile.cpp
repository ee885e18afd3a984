// The profiling build's runtime: keeps each thread's calling-context tree
// (a context per call path, recursion folded onto the path's earlier frame
// of the same function, so a tree has at most one context per path of
// distinct functions), adds a thread's tree to the library's when the thread
// ends, and writes every context's block counts, with each manifest row's
// total, for every module registered in the __metering_profile section.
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
#include <sched.h>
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

using metering::CallingContext;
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

__thread void* __metering_profile_current = nullptr;

namespace {

// ---------------------------------------------------------------- the trees

struct Context;

// What entering `function` from a context leads to: its child, or the
// ancestor that recursion folds onto.
struct Edge {
  const ProfiledFunction* function;
  Context* target;
  Edge* next;
};

// A calling context; its function's block counters follow it.
struct Context {
  CallingContext head;
  Context* parent;   // null for a root
  Edge* edges;       // entered from here, most recent first
  Context* merged;   // the library tree's context it was added to, while its thread's tree merges
  uint64_t number;   // 1, 2, ... in order of creation in its tree; 0 for a root
};
static_assert(offsetof(Context, head) == 0 && sizeof(Context) % alignof(uint64_t) == 0);

Context* context_of(void* head) { return static_cast<Context*>(head); }

uint64_t* counters_of(Context* context) { return reinterpret_cast<uint64_t*>(context + 1); }

uint64_t load(const uint64_t* counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

// Before any context is entered from a context: matches no function.
CallingContext no_context{nullptr, &no_context, nullptr};

// Where a thread without memory for its contexts counts: the section's
// scratch counters, as many as all functions' blocks together. Its counts
// are lost (and said), but nothing faults.
Context no_memory{{nullptr, &no_context, counts_start}, nullptr, nullptr, nullptr, 0};

// Bump allocation in mapped chunks, released all at once.
class Arena {
 public:
  // Zeroed, 8-byte aligned; null without memory.
  void* allocate(size_t bytes) {
    bytes = (bytes + 7) & ~size_t{7};
    if (last_ == nullptr || last_->size - last_->used < bytes) {
      if (!add_chunk(bytes)) return nullptr;
    }
    void* at = reinterpret_cast<char*>(last_ + 1) + last_->used;
    last_->used += bytes;
    return at;
  }

  void release() {
    for (Chunk* chunk = first_; chunk != nullptr;) {
      Chunk* next = chunk->next;
      munmap(chunk, sizeof(Chunk) + chunk->size);
      chunk = next;
    }
    first_ = last_ = nullptr;
  }

  // Calls visit(allocation start) for allocations made in order, of sizes
  // given by size_of, until count have been visited.
  template <typename SizeOf, typename Visit>
  void walk(uint64_t count, SizeOf size_of, Visit visit) const {
    for (const Chunk* chunk = first_; chunk != nullptr && count > 0; chunk = chunk->next) {
      const char* at = reinterpret_cast<const char*>(chunk + 1);
      const char* end = at + __atomic_load_n(&chunk->used, __ATOMIC_ACQUIRE);
      for (; at < end && count > 0; --count) {
        visit(at);
        at += (size_of(at) + 7) & ~size_t{7};
      }
    }
  }

 private:
  struct Chunk {
    Chunk* next;
    size_t size;
    size_t used;
  };
  static constexpr size_t kChunkBytes = 256 * 1024;

  bool add_chunk(size_t bytes) {
    const size_t size = std::max(kChunkBytes, bytes);
    void* pages = mmap(nullptr, sizeof(Chunk) + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return false;
    auto* chunk = new (pages) Chunk{nullptr, size, 0};
    // Release: a dump that walks the chunks sees the header.
    if (last_ == nullptr) {
      __atomic_store_n(&first_, chunk, __ATOMIC_RELEASE);
    } else {
      __atomic_store_n(&last_->next, chunk, __ATOMIC_RELEASE);
    }
    last_ = chunk;
    return true;
  }

  Chunk* first_ = nullptr;
  Chunk* last_ = nullptr;
};

size_t context_size(const void* context) {
  return sizeof(Context) + static_cast<const Context*>(context)->head.function->blocks * sizeof(uint64_t);
}

// The contexts past the limit go under the root, one per function, so that
// a tree's size stays bounded whatever the calls. METERING_PROFILE_CONTEXTS
// sets it (a positive decimal number), read when a thread starts its tree;
// 0 is the default.
std::atomic<uint64_t> context_limit{0};
constexpr uint64_t kDefaultContextLimit = 1'000'000;

void read_context_limit() {
  const char* text = std::getenv("METERING_PROFILE_CONTEXTS");
  if (text == nullptr) return;
  uint64_t limit = 0;
  const std::string_view digits(text);
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
  if (result.ec == std::errc() && result.ptr == digits.data() + digits.size()) {
    context_limit.store(limit, std::memory_order_relaxed);
  }
}

// A thread's tree, or the library's, which the trees of threads that ended
// were added to. Only its thread changes a thread's tree, except under the
// lock when the thread is gone; a dump reads the contexts made so far.
struct Tree {
  Tree* next;  // in the list of thread trees, which only grows
  std::atomic<bool> in_use;
  Context root;
  Arena contexts;  // in order of creation: parents before their children
  Arena edges;
  std::atomic<uint64_t> made;     // contexts in the arena, released once whole
  std::atomic<uint64_t> refused;  // contexts past the limit, counted under the root
  uint64_t dumped;                // the contexts a dump writes: those made when it started

  void reset() {
    contexts.release();
    edges.release();
    root = Context{{nullptr, &no_context, nullptr}, nullptr, nullptr, nullptr, 0};
    made.store(0, std::memory_order_relaxed);
    refused.store(0, std::memory_order_relaxed);
  }

  template <typename Visit>
  void each_context(uint64_t count, Visit visit) const {
    contexts.walk(count, context_size, [&](const void* at) { visit(const_cast<Context*>(static_cast<const Context*>(at))); });
  }
};

Tree library_tree{nullptr, {true}, {{nullptr, &no_context, nullptr}, nullptr, nullptr, nullptr, 0}, {}, {}, {0}, {0}, 0};
std::atomic<Tree*> thread_trees{nullptr};
// Entries counted in no_memory.
std::atomic<uint64_t> uncounted{0};

[[gnu::tls_model("initial-exec")]] __thread Tree* own_tree = nullptr;

// Atomics only: the lock may be taken while other threads hold the heap's.
class SpinLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) sched_yield();
  }
  void unlock() { held_.store(false, std::memory_order_release); }
  void reset() { held_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> held_{false};
};

// Held to merge a thread's tree into the library's, to hand out or take back
// a thread's tree, and to dump.
SpinLock trees_lock;

Context* find_edge(const Context* from, const ProfiledFunction* function) {
  for (Edge* edge = from->edges; edge != nullptr; edge = edge->next) {
    if (edge->function == function) return edge->target;
  }
  return nullptr;
}

// Without memory for the edge the next entry from there asks again.
void add_edge(Tree& tree, Context* from, const ProfiledFunction* function, Context* target) {
  auto* edge = static_cast<Edge*>(tree.edges.allocate(sizeof(Edge)));
  if (edge == nullptr) return;
  *edge = Edge{function, target, from->edges};
  from->edges = edge;
}

Context* make_context(Tree& tree, Context* parent, const ProfiledFunction* function) {
  void* at = tree.contexts.allocate(sizeof(Context) + function->blocks * sizeof(uint64_t));
  if (at == nullptr) return nullptr;
  const uint64_t number = tree.made.load(std::memory_order_relaxed) + 1;
  auto* context = new (at) Context{{function, &no_context, nullptr}, parent, nullptr, nullptr, number};
  context->head.counts = counters_of(context);
  // Release: a dump that reads the count sees the context whole.
  tree.made.store(number, std::memory_order_release);
  return context;
}

// The context of `function` called from `parent`, a new one: under the
// root instead once the tree holds the limit's contexts (its function's one
// there, made past the limit, as the root's children are at most one per
// function).
Context* add_child(Tree& tree, Context* parent, const ProfiledFunction* function) {
  const uint64_t limit = context_limit.load(std::memory_order_relaxed);
  if (tree.made.load(std::memory_order_relaxed) < (limit != 0 ? limit : kDefaultContextLimit)) {
    return make_context(tree, parent, function);
  }
  tree.refused.fetch_add(1, std::memory_order_relaxed);
  if (parent == &tree.root) return make_context(tree, parent, function);
  Context* top = find_edge(&tree.root, function);
  if (top == nullptr && (top = make_context(tree, &tree.root, function)) != nullptr) {
    add_edge(tree, &tree.root, function, top);
  }
  return top;
}

// Recursion: the path already holds a context of the function.
Context* on_path(Context* from, const ProfiledFunction* function) {
  for (Context* context = from; context != nullptr; context = context->parent) {
    if (context->head.function == function) return context;
  }
  return nullptr;
}

Tree* take_tree() {
  for (Tree* tree = thread_trees.load(std::memory_order_acquire); tree != nullptr; tree = tree->next) {
    bool in_use = false;
    if (tree->in_use.compare_exchange_strong(in_use, true, std::memory_order_acquire, std::memory_order_relaxed)) {
      return tree;
    }
  }
  void* pages = mmap(nullptr, sizeof(Tree), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  auto* tree = new (pages) Tree{thread_trees.load(std::memory_order_relaxed), {true},
                                {{nullptr, &no_context, nullptr}, nullptr, nullptr, nullptr, 0}, {}, {}, {0}, {0}, 0};
  thread_trees.store(tree, std::memory_order_release);
  return tree;
}

// Adds the contexts of a thread's tree to the library's, parents first, each
// to the context of the same path.
void merge_into_library(Tree& tree) {
  tree.each_context(tree.made.load(std::memory_order_relaxed), [&](Context* context) {
    Context* parent = context->parent == &tree.root ? &library_tree.root : context->parent->merged;
    const ProfiledFunction* function = context->head.function;
    Context* into = parent == nullptr ? nullptr : find_edge(parent, function);
    if (into == nullptr && parent != nullptr && (into = add_child(library_tree, parent, function)) != nullptr) {
      add_edge(library_tree, parent, function, into);
    }
    context->merged = into;
    uint64_t* counter = counters_of(context);
    if (into == nullptr) {
      uncounted.fetch_add(counter[0], std::memory_order_relaxed);
      return;
    }
    for (uint64_t block = 0; block < function->blocks; ++block) {
      __atomic_fetch_add(&counters_of(into)[block], load(&counter[block]), __ATOMIC_RELAXED);
    }
  });
  library_tree.refused.fetch_add(tree.refused.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// One key per copy of the library, whose destructor merges the ending
// thread's tree; deleted when the library goes, so that no thread's end runs
// into unloaded code.
pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t tree_key;
std::atomic<bool> key_created{false};

void merge_tree(void* value) {
  auto* tree = static_cast<Tree*>(value);
  trees_lock.lock();
  merge_into_library(*tree);
  tree->reset();
  tree->in_use.store(false, std::memory_order_release);
  trees_lock.unlock();
  // Code that still runs on this thread (later destructors) starts a tree
  // again; the key's destructors then run once more.
  __metering_profile_current = nullptr;
  own_tree = nullptr;
}

void create_key() {
  if (pthread_key_create(&tree_key, merge_tree) == 0) key_created.store(true, std::memory_order_release);
}

Tree* start_own_tree() {
  read_context_limit();
  trees_lock.lock();
  Tree* tree = take_tree();
  trees_lock.unlock();
  if (tree == nullptr) return nullptr;
  pthread_once(&key_once, create_key);
  // Without a key the tree is never merged, only written as one in use.
  if (key_created.load(std::memory_order_acquire)) pthread_setspecific(tree_key, tree);
  return own_tree = tree;
}

}  // namespace

void* __metering_profile_enter(void* caller_head, const void* function_record) {
  const auto* function = static_cast<const ProfiledFunction*>(function_record);
  Context* caller = context_of(caller_head);
  Tree* tree = own_tree;
  if (caller == nullptr) {
    if (tree == nullptr) tree = start_own_tree();
    caller = tree != nullptr ? &tree->root : &no_memory;
  }
  if (caller == &no_memory || tree == nullptr) {
    uncounted.fetch_add(1, std::memory_order_relaxed);
    return &no_memory.head;
  }
  Context* entered = find_edge(caller, function);
  if (entered == nullptr) {
    entered = on_path(caller, function);
    if (entered == nullptr) entered = add_child(*tree, caller, function);
    if (entered == nullptr) return __metering_profile_enter(&no_memory, function_record);
    add_edge(*tree, caller, function, entered);
  }
  caller->head.last_entered = &entered->head;
  return &entered->head;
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

size_t counter_count() { return static_cast<size_t>(counts_stop - counts_start); }

// What the dump writes of a tree: the contexts made when it started, and
// its numbers: those of the trees written before it follow each other.
struct DumpedTree {
  const Tree* tree;
  uint64_t first_number;
};

// Each thread tree in use is written as it stands; the library's holds the
// trees of the threads that ended.
template <typename Visit>
void each_dumped_tree(Visit visit) {
  uint64_t first_number = 0;
  auto dump = [&](Tree& tree) {
    visit(DumpedTree{&tree, first_number});
    first_number += tree.dumped;
  };
  dump(library_tree);
  for (Tree* tree = thread_trees.load(std::memory_order_acquire); tree != nullptr; tree = tree->next) {
    if (tree->in_use.load(std::memory_order_acquire)) dump(*tree);
  }
}

// One line per context: its number, its parent's (0: the root), its
// module's position among the records and its function's in the module,
// then its blocks' counts, which the rows' totals add up (when writing).
void format_context(Text& text, uint64_t* totals, const Context& context, uint64_t first_number) {
  const ProfiledFunction& function = *context.head.function;
  text.add("context\t");
  text.add_number(first_number + context.number);
  text.add("\t");
  text.add_number(context.parent->number == 0 ? 0 : first_number + context.parent->number);
  text.add("\t");
  text.add_number(static_cast<uint64_t>(function.module - records_start));
  text.add("\t");
  text.add_number(static_cast<uint64_t>(&function - function.module->functions));
  const uint64_t* counter = counters_of(const_cast<Context*>(&context));
  const size_t row = static_cast<size_t>(function.counts - counts_start);
  for (uint64_t block = 0; block < function.blocks; ++block) {
    const uint64_t count = load(&counter[block]);
    text.add("\t");
    text.add_number(count);
    if (totals != nullptr) totals[row + block] += count;
  }
  text.add("\n");
}

void format_contexts(Text& text, uint64_t* totals) {
  text.add("# context\tparent\tmodule\tfunction\tcounts\n");
  each_dumped_tree([&](DumpedTree dumped) {
    dumped.tree->each_context(dumped.tree->dumped, [&](const Context* context) {
      format_context(text, totals, *context, dumped.first_number);
    });
  });
}

// The module's rows, each the total of its function's contexts.
void format_module(Text& text, const uint64_t* totals, const ProfiledModule& module) {
  text.add("source\t");
  text.add(module.source);
  text.add("\nidentity\t");
  text.add_hex(module.identity);
  text.add("\n# function\tblock\tcount\n");
  size_t row = static_cast<size_t>(module.counts - counts_start);
  for (uint64_t f = 0; f < module.function_count; ++f) {
    const ProfiledFunction& function = module.functions[f];
    for (uint64_t block = 0; block < function.blocks; ++block, ++row) {
      text.add(function.name);
      text.add("\t");
      text.add_number(block);
      text.add("\t");
      text.add_number(totals != nullptr ? totals[row] : 0);
      text.add("\n");
    }
  }
}

// Contexts refused past the limit (counted under the root instead), and
// entries that found no memory for a context (not counted).
void format_truncation(Text& text) {
  uint64_t refused = 0;
  each_dumped_tree([&](DumpedTree dumped) { refused += dumped.tree->refused.load(std::memory_order_relaxed); });
  text.add("truncated\t");
  text.add_number(refused);
  text.add("\t");
  text.add_number(uncounted.load(std::memory_order_relaxed));
  text.add("\n");
}

// The signature the counts start from: the build's start value, or in a
// forked child the signature at the fork (its counts start from zero there).
std::atomic<uint64_t> counted_from_signature{metering::signature_start(METERING_SEED)};

// The globals, and what the writing thread charged that they do not hold: all
// it charged since its last commit (an overdrawing commit clears the fuel the
// budget took; its signature stays pending), so that the counts can be
// checked against the run however it ended. Read before the contexts are:
// a block runs before its commit charges it, so what the counts give is
// never less than what the run charged.
struct Run {
  uint64_t start_signature;
  int64_t fuel_remaining;
  uint64_t runtime_signature;
  int64_t pending_fuel;
  uint64_t pending_signature;
};

// The budget first and acquiring: every charge it shows has its block counts
// visible (a commit here releases them, commit.cpp).
Run read_run() {
  return {counted_from_signature.load(std::memory_order_relaxed), __atomic_load_n(&__fuel_remaining, __ATOMIC_ACQUIRE),
          __atomic_load_n(&__runtime_signature, __ATOMIC_RELAXED), __thread_local_fuel_used,
          __thread_local_runtime_signature};
}

void format_run(Text& text, const Run& run) {
  text.add("start_signature\t");
  text.add_hex(run.start_signature);
  text.add("\nfuel_remaining\t");
  text.add_signed(run.fuel_remaining);
  text.add("\nruntime_signature\t");
  text.add_hex(run.runtime_signature);
  text.add("\npending\t");
  text.add_signed(run.pending_fuel);
  text.add("\t");
  text.add_hex(run.pending_signature);
  text.add("\n");
}

// The contexts come first: writing them adds up the rows' totals (null when
// measuring), from the same reads of counters that other threads may still
// raise.
void format_profile(Text& text, const Run& run, uint64_t* totals) {
  text.add(METERING_COUNT_FILE_HEADER "\nseed\t");
  text.add_hex(METERING_SEED);
  text.add("\n");
  format_run(text, run);
  format_truncation(text);
  format_contexts(text, totals);
  for (const ProfiledModule* module = records_start; module != records_stop; ++module) {
    format_module(text, totals, *module);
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

// The trees stay as they are while the lock is held: threads still running
// only add contexts, after those the dump writes.
void write_profile(const char* path) {
  const Run run = read_run();
  std::atomic_thread_fence(std::memory_order_seq_cst);
  each_dumped_tree([](DumpedTree dumped) {
    const_cast<Tree*>(dumped.tree)->dumped = dumped.tree->made.load(std::memory_order_acquire);
  });
  Text measured(nullptr);
  format_profile(measured, run, nullptr);
  const size_t totals_bytes = counter_count() * sizeof(uint64_t);
  const size_t bytes = totals_bytes + measured.size();
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    report_unwritten(path, "no memory to format them in", describe(errno));
    return;
  }
  char* buffer = static_cast<char*>(pages) + totals_bytes;
  Text text(buffer);
  format_profile(text, run, static_cast<uint64_t*>(pages));
  append_to(path, buffer, text.size());
  munmap(pages, bytes);
}

}  // namespace

extern "C" void metering_profile_flush(void) {
  if (flushed.exchange(true, std::memory_order_relaxed)) return;
  const char* path = std::getenv("METERING_PROFILE_FILE");
  if (path == nullptr || *path == '\0') return;
  trees_lock.lock();
  write_profile(path);
  trees_lock.unlock();
}

namespace {

// A .fini_array entry: on exit (also exit(87) when the budget is overdrawn)
// it runs after the atexit handlers and static destructors, whose blocks are
// then counted too; on dlclose it is the counters' last chance.
[[gnu::destructor]] void flush_at_end() {
  metering_profile_flush();
  if (key_created.load(std::memory_order_acquire)) pthread_key_delete(tree_key);
}

void zero_counts(Tree& tree) {
  tree.each_context(tree.made.load(std::memory_order_relaxed), [](Context* context) {
    std::memset(counters_of(context), 0, context->head.function->blocks * sizeof(uint64_t));
  });
  tree.refused.store(0, std::memory_order_relaxed);
}

// The trees stay whole across the fork: no thread changes one meanwhile.
void lock_for_fork() { trees_lock.lock(); }
void unlock_after_fork() { trees_lock.unlock(); }

// A forked child counts its own run from the fork: its file must not hold
// its parent's counts a second time. Only the forking thread lives on, so
// the other threads' trees are free again; its own keeps its contexts,
// which its frames still stand in.
void start_child_from_zero() {
  for (Tree* tree = thread_trees.load(std::memory_order_acquire); tree != nullptr; tree = tree->next) {
    if (tree == own_tree) {
      zero_counts(*tree);
    } else if (tree->in_use.load(std::memory_order_relaxed)) {
      tree->reset();
      tree->in_use.store(false, std::memory_order_release);
    }
  }
  zero_counts(library_tree);
  uncounted.store(0, std::memory_order_relaxed);
  std::memset(counts_start, 0, counter_count() * sizeof(uint64_t));
  // What the forking thread has pending was counted before the fork; the
  // child commits it.
  counted_from_signature.store(
      __atomic_load_n(&__runtime_signature, __ATOMIC_RELAXED) ^ __thread_local_runtime_signature,
      std::memory_order_relaxed);
  flushed.store(false, std::memory_order_relaxed);
  trees_lock.reset();
}

// Registered at load, since both may come before anything is counted: a
// forked child starts from zero, and quick_exit (no destructors run) still
// writes the counts. glibc drops both registrations when the library is
// unloaded.
[[gnu::constructor]] void register_endings() {
  pthread_atfork(lock_for_fork, unlock_after_fork, start_child_from_zero);
  at_quick_exit(metering_profile_flush);
}

}  // namespace
