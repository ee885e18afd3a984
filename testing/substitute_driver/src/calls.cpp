/*
 * Logs the driver's calls and makes chosen ones fail on demand, steered and read through the
 * extern "C" functions at the end. Constructing a Call counts it under its name, picks up a
 * matching armed failure and appends a log entry; invoking the object then fills in the result,
 * and record_launch and annotate_call add to the same entry. They find it by an absolute index, so
 * after the log is cleared an old index misses instead of hitting a newer entry. The counts, armed
 * failures and log share one mutex.
 */
#include "calls.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../control.h"
#include "entry_point_names.hpp"

namespace subdrv {
namespace {

// Once the log holds this many entries (1,048,576), further calls are still counted and can still
// be made to fail, but leave no entry until it is cleared.
constexpr size_t kLogCapacity = size_t{1} << 20;

struct Entry {
  std::string name;
  // Stays -1 until the call answers, so a reader can tell an unfinished call from one that
  // returned 0.
  int32_t result = -1;
  std::vector<uint64_t> args;
  uint64_t out_value = 0;
  bool is_launch = false;
  std::string kernel_name;
  uint32_t grid[3] = {}, block[3] = {}, shared_mem_bytes = 0;
  std::vector<uint32_t> param_sizes;
  std::vector<uint8_t> param_bytes;
  std::string fault;  // what the device work of the call touched, when it faulted
};

struct Armed {
  uint64_t first;  // call number, counted per name since the driver started
  uint64_t last;   // inclusive; UINT64_MAX for "from then on"
  int code;
};

struct CallState {
  std::mutex mutex;
  bool logging = true;
  // Grows by the number of entries dropped at each clear: after 5 entries are cleared, the next
  // call gets index 5 and sits at position 0.
  uint64_t log_base = 0;  // absolute index of log.front()
  std::deque<Entry> log;  // deque: entries never move, so their strings stay put
  std::unordered_map<std::string, uint64_t> calls_by_name;
  std::unordered_map<std::string, std::vector<Armed>> armed;
};

CallState& state() {
  static auto* s = new CallState;  // never destroyed: worker threads log until exit
  return *s;
}

const std::unordered_set<std::string_view>& entry_point_names() {
  static const auto* names = new std::unordered_set<std::string_view>(
      std::begin(kEntryPointNames), std::end(kEntryPointNames));
  return *names;
}

}  // namespace

bool is_entry_point_name(const char* name) {
  return name != nullptr && entry_point_names().contains(name);
}

Call::Call(const char* entry_point, std::initializer_list<uint64_t> args)
    : exceptions_at_start_(std::uncaught_exceptions()) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // A name not seen before starts at 0, so its first call is number 1. The count goes up even when
  // logging is off.
  const uint64_t number = ++s.calls_by_name[entry_point];
  if (auto it = s.armed.find(entry_point); it != s.armed.end()) {
    auto& list = it->second;
    for (auto a = list.begin(); a != list.end(); ++a) {
      if (number >= a->first && number <= a->last) {
        injected_ = a->code;
        // The range is used up with its last call. The erase invalidates the iterator, so the loop
        // must end here; with overlapping ranges the earliest armed one wins.
        if (number == a->last) list.erase(a);
        break;
      }
    }
  }
  if (s.logging && s.log.size() < kLogCapacity) {
    Entry& e = s.log.emplace_back();
    e.name = entry_point;
    // Cut to the size of the array in SubdrvCall, since subdrv_call_log_entry copies all stored
    // arguments without a check of its own.
    e.args.assign(args.begin(), args.begin() + std::min<size_t>(args.size(), SUBDRV_MAX_LOGGED_ARGS));
    log_index_ = static_cast<int64_t>(s.log_base + s.log.size() - 1);
  }
}

Call::~Call() {
  // Compares with the count at construction, not with zero, so a Call made while another exception
  // is already unwinding is not taken for a failed one.
  if (!answered_ && std::uncaught_exceptions() > exceptions_at_start_) (*this)(CUDA_ERROR_OUT_OF_MEMORY);
}

CUresult Call::operator()(int code, uint64_t out_value) {
  answered_ = true;
  if (log_index_ >= 0) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const uint64_t at = static_cast<uint64_t>(log_index_);
    // The log may have been cleared since the entry was made; the result is then not logged but
    // still returned.
    if (at >= s.log_base && at - s.log_base < s.log.size()) {
      Entry& e = s.log[at - s.log_base];
      e.result = code;
      e.out_value = out_value;
    }
  }
  return static_cast<CUresult>(code);
}

void Call::record_launch(const LaunchRecord& launch) {
  if (log_index_ < 0) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const uint64_t at = static_cast<uint64_t>(log_index_);
  if (at < s.log_base || at - s.log_base >= s.log.size()) return;
  Entry& e = s.log[at - s.log_base];
  e.is_launch = true;
  e.kernel_name = launch.kernel_name;
  std::copy_n(launch.grid, 3, e.grid);
  std::copy_n(launch.block, 3, e.block);
  e.shared_mem_bytes = launch.shared_mem_bytes;
  e.param_sizes.assign(launch.param_sizes.begin(), launch.param_sizes.end());
  e.param_bytes.assign(launch.param_bytes.begin(), launch.param_bytes.end());
}

// Takes an index and not a Call, because device work can fault after the call that queued it has
// returned.
void annotate_call(int64_t log_index, const std::string& fault) {
  if (log_index < 0) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const uint64_t at = static_cast<uint64_t>(log_index);
  if (at < s.log_base || at - s.log_base >= s.log.size()) return;
  s.log[at - s.log_base].fault = fault;
}

void clear_call_state() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Must advance before the clear, while the size is still known, so that work still queued cannot
  // annotate entries of later calls.
  s.log_base += s.log.size();
  s.log.clear();
  s.calls_by_name.clear();
  s.armed.clear();
  s.logging = true;
}

}  // namespace subdrv

using subdrv::state;

extern "C" {

__attribute__((visibility("default"))) int subdrv_fail_call(const char* entry_point, uint32_t nth,
                                                            uint32_t times, int code) {
  if (!subdrv::is_entry_point_name(entry_point) || nth == 0) return -1;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const uint64_t done = s.calls_by_name[entry_point];
  // nth counts from now, with 1 for the next call: after 2 calls, nth 1 and times 3 give first 3
  // and last 5, so calls 3, 4 and 5 fail.
  const uint64_t first = done + nth;
  const uint64_t last = times == 0 ? UINT64_MAX : first + times - 1;
  s.armed[entry_point].push_back({first, last, code});
  return 0;
}

__attribute__((visibility("default"))) void subdrv_clear_failures(void) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.armed.clear();
}

__attribute__((visibility("default"))) size_t subdrv_call_log_size(void) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.log.size();
}

__attribute__((visibility("default"))) int subdrv_call_log_entry(size_t index, SubdrvCall* out) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (out == nullptr || index >= s.log.size()) return -1;
  const auto& e = s.log[index];
  *out = SubdrvCall{};
  // The strings and parameter arrays are lent from the log entry, not copied, so they must not be
  // used after the log is cleared.
  out->entry_point = e.name.c_str();
  out->result = e.result;
  out->arg_count = static_cast<uint32_t>(e.args.size());
  std::copy(e.args.begin(), e.args.end(), out->args);
  out->out_value = e.out_value;
  out->fault = e.fault.empty() ? nullptr : e.fault.c_str();
  if (e.is_launch) {
    out->kernel_name = e.kernel_name.c_str();
    std::copy_n(e.grid, 3, out->grid);
    std::copy_n(e.block, 3, out->block);
    out->shared_mem_bytes = e.shared_mem_bytes;
    out->param_count = static_cast<uint32_t>(e.param_sizes.size());
    out->param_sizes = e.param_sizes.data();
    out->param_bytes = e.param_bytes.data();
  }
  return 0;
}

// Counts log entries, not calls: those made while logging was off, or since cleared from the log,
// are left out.
__attribute__((visibility("default"))) size_t subdrv_call_log_count(const char* entry_point) {
  if (entry_point == nullptr) return 0;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<size_t>(std::count_if(s.log.begin(), s.log.end(),
                                           [&](const auto& e) { return e.name == entry_point; }));
}

// Drops only the entries; call numbers and armed failures carry on, unlike in clear_call_state.
__attribute__((visibility("default"))) void subdrv_call_log_clear(void) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.log_base += s.log.size();
  s.log.clear();
}

__attribute__((visibility("default"))) void subdrv_call_log_enable(int on) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Affects new calls only: one that already has an entry still gets its result written.
  s.logging = on != 0;
}

}  // extern "C"
