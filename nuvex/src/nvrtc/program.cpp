/*
 * Takes CUDA source text through NVRTC: create makes the program, compile builds it, and log, ptx
 * and cubin then read from the same handle. Each step goes through the result layer, and failures
 * come back as values. A failed compile carries the library's log with its error.
 */
#include "nuvex/nvrtc/program.hpp"

#include <utility>

#include "nuvex/nvrtc/result.hpp"
#include "nuvex/try.hpp"

namespace nuvex::nvrtc {

std::string CompileFailure::to_string() const { return error.to_string() + "\n" + log; }

NvrtcResult<NvrtcProgram> NvrtcProgram::create(std::string_view source, std::string_view name) {
  // A string_view need not end in NUL, so both texts are copied before c_str() hands them on.
  const std::string source_text(source), name_text(name);
  return NvrtcProgram(NUVEX_TRY(result::create_program(source_text.c_str(), name_text.c_str())));
}

void ProgramTraits::release(nvrtcProgram program) { (void)result::destroy_program(program); }

std::expected<void, CompileFailure> NvrtcProgram::compile(std::span<const std::string> options) {
  std::vector<const char*> option_texts;
  option_texts.reserve(options.size());
  // The pointers borrow from options, which must stay unchanged until the compile call returns.
  for (const std::string& option : options) option_texts.push_back(option.c_str());
  const NvrtcResult<void> compiled = result::compile_program(program_.get(), option_texts);
  if (compiled) return {};
  // If the log cannot be read either, that second error takes the log's place in the text, and the
  // compile error is still the one reported.
  NvrtcResult<std::string> log_text = log();
  return std::unexpected(CompileFailure{
      compiled.error(), log_text ? std::move(*log_text) : "<no log: " + log_text.error().to_string() + ">"});
}

std::expected<void, CompileFailure> NvrtcProgram::compile(std::initializer_list<std::string_view> options) {
  const std::vector<std::string> texts(options.begin(), options.end());
  return compile(texts);
}

NvrtcResult<std::string> NvrtcProgram::log() const { return result::get_program_log(program_.get()); }

NvrtcResult<std::string> NvrtcProgram::ptx() const { return result::get_ptx(program_.get()); }

NvrtcResult<std::vector<char>> NvrtcProgram::cubin() const {
  NvrtcResult<std::vector<char>> cubin = result::get_cubin(program_.get());
  // An empty cubin passes result::get_cubin as a success; here it becomes an error, so a caller
  // that gets bytes has at least one.
  if (cubin && cubin->empty()) return std::unexpected(NvrtcError{NVRTC_ERROR_INVALID_INPUT});
  return cubin;
}

}  // namespace nuvex::nvrtc
