/*
 * Reads the caller's parallel arrays of options and values, then writes results back into the same
 * values array. parse keeps the pointer to that array and the slots to fill, and report uses them
 * later, so the array and the log buffers must outlive the report call.
 */
#include "jit_options.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "result_codes.hpp"

namespace subdrv {
namespace {

// The last option NVIDIA's drivers know: CU_JIT_SPLIT_COMPILE of CUDA 13.0.
constexpr int kLastOption = CU_JIT_OVERRIDE_DIRECTIVE_VALUES + 1;

// Option values are handed as pointer-sized integers in the values array.
uintptr_t integer(void* value) { return reinterpret_cast<uintptr_t>(value); }

}  // namespace

int JitOptions::parse(unsigned count, const CUjit_option* options, void** values, JitOptions& out) {
  out = JitOptions{};
  // Null arrays are fine here. `values_` stays null, which makes a later report return at once.
  if (count == 0) return kSuccess;
  if (options == nullptr || values == nullptr) return kInvalidValue;
  out.values_ = values;
  for (unsigned i = 0; i < count; ++i) {
    const int slot = static_cast<int>(i);
    switch (options[i]) {
      case CU_JIT_WALL_TIME: out.wall_time_slot_ = slot; break;
      case CU_JIT_INFO_LOG_BUFFER: out.info_.buffer = static_cast<char*>(values[i]); break;
      case CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES:
        // Only the low 32 bits of the slot are taken as the capacity. The slot is remembered
        // because report replaces the capacity with the size written.
        out.info_.capacity = static_cast<unsigned>(integer(values[i]));
        out.info_.size_slot = slot;
        break;
      case CU_JIT_ERROR_LOG_BUFFER: out.error_.buffer = static_cast<char*>(values[i]); break;
      case CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES:
        out.error_.capacity = static_cast<unsigned>(integer(values[i]));
        out.error_.size_slot = slot;
        break;
      case CU_JIT_OPTIMIZATION_LEVEL:
        // The unsigned cast makes negative levels large, so one comparison refuses everything
        // outside 0 to 4.
        if (static_cast<unsigned>(integer(values[i])) > 4) return kInvalidValue;
        break;
      case CU_JIT_LOG_VERBOSE: out.verbose_ = static_cast<int>(integer(values[i])) != 0; break;
      case CU_JIT_GLOBAL_SYMBOL_NAMES:
      case CU_JIT_GLOBAL_SYMBOL_ADDRESSES:
      case CU_JIT_GLOBAL_SYMBOL_COUNT: return kNotSupported;
      default:
        if (static_cast<int>(options[i]) < 0 || static_cast<int>(options[i]) > kLastOption) return kInvalidValue;
        break;  // steers code generation for a GPU: nothing to do here
    }
  }
  return kSuccess;
}

void JitOptions::write(const Log& log, const std::string& text, void** values) {
  size_t written = 0;
  if (log.buffer != nullptr && log.capacity > 0) {
    // One byte is kept for the NUL: with capacity 8, a text of 10 bytes is cut to 7 and the size
    // reported is 8. The check for capacity 0 keeps the subtraction from wrapping.
    const size_t kept = std::min(text.size(), log.capacity - 1);
    std::memcpy(log.buffer, text.data(), kept);
    log.buffer[kept] = '\0';
    written = kept + 1;
  }
  // Without a usable buffer the size written back is 0.
  if (log.size_slot >= 0) values[log.size_slot] = reinterpret_cast<void*>(static_cast<uintptr_t>(written));
}

void JitOptions::report(const std::string& error_log, const std::string& info_log, float wall_ms) const {
  if (values_ == nullptr) return;
  write(error_, error_log, values_);
  write(info_, info_log, values_);
  // NVIDIA's driver stores the float itself in the value's slot.
  if (wall_time_slot_ >= 0) {
    // The float fills only part of the pointer-sized slot, so the slot is zeroed first to leave no
    // old bytes beside it.
    values_[wall_time_slot_] = nullptr;
    std::memcpy(&values_[wall_time_slot_], &wall_ms, sizeof wall_ms);
  }
}

}  // namespace subdrv
