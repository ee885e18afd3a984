// Every entry point opens a Call first: the call is logged, and a failure that
// a test armed for it answers in place of the call's work.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "driver_api.hpp"

namespace subdrv {

struct LaunchRecord {
  const char* kernel_name;
  uint32_t grid[3];
  uint32_t block[3];
  uint32_t shared_mem_bytes;
  std::span<const uint32_t> param_sizes;
  std::span<const uint8_t> param_bytes;
};

class Call {
 public:
  Call(const char* entry_point, std::initializer_list<uint64_t> args = {});
  // Left by an exception before an answer was recorded: logs the answer that
  // SUBDRV_ANSWER_EXHAUSTION gives.
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // True when an armed failure answers this call; return `injected_result()`.
  bool injected() const { return injected_ != 0; }
  CUresult injected_result() { return (*this)(injected_); }

  // Records the outcome in the log and hands the code back to return.
  CUresult operator()(int code, uint64_t out_value = 0);
  void record_launch(const LaunchRecord& launch);
  // The call's place in the log, -1 when it was not logged.
  int64_t log_index() const { return log_index_; }

 private:
  int64_t log_index_ = -1;
  int injected_ = 0;
  bool answered_ = false;
  int exceptions_at_start_ = 0;
};

// Entry points begin with this: it opens `call` and returns early when a
// failure was injected.
#define SUBDRV_CALL(name, ...)            \
  ::subdrv::Call call(name, {__VA_ARGS__}); \
  if (call.injected()) return call.injected_result()

// Entry points are function-try-blocks ending with this handler. Only the
// system running out of something (memory, entries of the memory map, threads)
// throws in the driver; the call answers CUDA_ERROR_OUT_OF_MEMORY then, since
// an exception must not leave through the C API.
#define SUBDRV_ANSWER_EXHAUSTION    \
  catch (...) {                     \
    return CUDA_ERROR_OUT_OF_MEMORY; \
  }

template <class T>
inline uint64_t arg(T* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
template <class T>
inline uint64_t arg(T value) { return static_cast<uint64_t>(value); }

bool is_entry_point_name(const char* name);
// Records what went wrong in the device work that logged call `log_index`
// queued (no effect when it was not logged or the log was cleared since).
void annotate_call(int64_t log_index, const std::string& fault);
void clear_call_state();  // log, armed failures and per-name counters

}  // namespace subdrv
