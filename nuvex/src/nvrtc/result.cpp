/*
 * Wraps NVRTC's C entry points so that a status other than success comes back as an NvrtcError and
 * outputs come back as values. The log, PTX and cubin getters share fetch_bytes, which asks for
 * the size and then fills a buffer; fetch_text builds on it for the two texts. Handles are passed
 * through raw, so the caller owns what create_program returns and must give it to destroy_program
 * once.
 */
#include "nuvex/nvrtc/result.hpp"

#include "lib.hpp"
#include "nuvex/nvrtc/sys.hpp"
#include "nuvex/try.hpp"

namespace nuvex::nvrtc::result {
namespace {

// NVRTC's outputs come in two calls: the size, then the fill.
NvrtcResult<std::vector<char>> fetch_bytes(nvrtcProgram program, nvrtcResult (&size_of)(nvrtcProgram, size_t*),
                                           nvrtcResult (&fill)(nvrtcProgram, char*)) {
  size_t size = 0;
  if (const nvrtcResult status = size_of(program, &size); status != NVRTC_SUCCESS) {
    return std::unexpected(NvrtcError{status});
  }
  std::vector<char> bytes(size);
  // With no bytes to fetch, the fill call is skipped, as data() of an empty vector may be null.
  if (size == 0) return bytes;
  return NvrtcError::check(fill(program, bytes.data()), std::move(bytes));
}

// A text's size counts its terminating NUL, which the string leaves out.
NvrtcResult<std::string> fetch_text(nvrtcProgram program, nvrtcResult (&size_of)(nvrtcProgram, size_t*),
                                    nvrtcResult (&fill)(nvrtcProgram, char*)) {
  const std::vector<char> bytes = NUVEX_TRY(fetch_bytes(program, size_of, fill));
  std::string text(bytes.begin(), bytes.end());
  // A size of 6 for "hello" gives five characters and a NUL, and the NUL is dropped here. Size 0
  // gives an empty string, on which back() would be undefined.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

NvrtcResult<std::pair<int, int>> version() {
  int major = 0, minor = 0;
  // The call is a statement of its own because argument order is unspecified: inside check's
  // argument list, major and minor could be read before they were filled.
  const nvrtcResult status = sys::nvrtcVersion(&major, &minor);
  return NvrtcError::check(status, std::pair{major, minor});
}

NvrtcResult<BoundLibrary> bound_library() {
  const auto [major, minor] = NUVEX_TRY(version());
  // NVRTC reports only two numbers, so the third is set to 0.
  return BoundLibrary{lib::loaded_file(sys::culib().handle), {major, minor, 0}};
}

NvrtcResult<std::vector<int>> supported_archs() {
  int count = 0;
  if (const nvrtcResult status = sys::nvrtcGetNumSupportedArchs(&count); status != NVRTC_SUCCESS) {
    return std::unexpected(NvrtcError{status});
  }
  // The second call takes no length, so the buffer must already hold count entries.
  std::vector<int> archs(static_cast<std::size_t>(count));
  const nvrtcResult status = sys::nvrtcGetSupportedArchs(archs.data());
  return NvrtcError::check(status, std::move(archs));
}

NvrtcResult<nvrtcProgram> create_program(const char* source, const char* name) {
  nvrtcProgram program = nullptr;
  // The zero and the two nulls mean that no in-memory headers go with the source.
  const nvrtcResult status = sys::nvrtcCreateProgram(&program, source, name, 0, nullptr, nullptr);
  return NvrtcError::check(status, program);
}

NvrtcResult<void> destroy_program(nvrtcProgram program) {
  // The library gets the address of this function's copy, so the caller's handle keeps its old
  // value and must not be used again.
  return NvrtcError::check(sys::nvrtcDestroyProgram(&program));
}

NvrtcResult<void> compile_program(nvrtcProgram program, std::span<const char* const> options) {
  return NvrtcError::check(
      sys::nvrtcCompileProgram(program, static_cast<int>(options.size()), options.data()));
}

NvrtcResult<std::string> get_program_log(nvrtcProgram program) {
  return fetch_text(program, sys::nvrtcGetProgramLogSize, sys::nvrtcGetProgramLog);
}

NvrtcResult<std::string> get_ptx(nvrtcProgram program) {
  return fetch_text(program, sys::nvrtcGetPTXSize, sys::nvrtcGetPTX);
}

NvrtcResult<std::vector<char>> get_cubin(nvrtcProgram program) {
  return fetch_bytes(program, sys::nvrtcGetCUBINSize, sys::nvrtcGetCUBIN);
}

}  // namespace nuvex::nvrtc::result
