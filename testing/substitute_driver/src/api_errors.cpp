// Names and descriptions of result codes.
#include "calls.hpp"
#include "result_codes.hpp"
#include "state.hpp"

using namespace subdrv;

// Looks a result code up with find_code_text and hands back its name or its description. A code
// with no entry sets the output to null and answers kInvalidValue, whereas a null output pointer
// is refused before anything is written.
SUBDRV_EXPORT CUresult cuGetErrorName(CUresult error, const char** name) try {
  SUBDRV_CALL("cuGetErrorName", arg(static_cast<uint32_t>(error)));
  if (name == nullptr) return call(kInvalidValue);
  const CodeText* text = find_code_text(static_cast<int>(error));
  if (text == nullptr) {
    *name = nullptr;
    return call(kInvalidValue);
  }
  *name = text->name;
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION

SUBDRV_EXPORT CUresult cuGetErrorString(CUresult error, const char** description) try {
  SUBDRV_CALL("cuGetErrorString", arg(static_cast<uint32_t>(error)));
  if (description == nullptr) return call(kInvalidValue);
  const CodeText* text = find_code_text(static_cast<int>(error));
  if (text == nullptr) {
    *description = nullptr;
    return call(kInvalidValue);
  }
  bool give_null = false;
  {
    // The switch is shared state, so it is copied under the mutex; when set, a known code gets
    // null yet still kSuccess.
    std::lock_guard lock(driver().mutex);
    give_null = driver().error_string_null;
  }
  *description = give_null ? nullptr : text->description;
  return call(kSuccess);
} SUBDRV_ANSWER_EXHAUSTION
