#include "nuvex/nvrtc/program.hpp"

#include <utility>

#include "nuvex/nvrtc/result.hpp"

namespace nuvex::nvrtc {

std::string CompileFailure::to_string() const { return error.to_string() + "\n" + log; }

NvrtcResult<NvrtcProgram> NvrtcProgram::create(std::string_view source, std::string_view name) {
  const std::string source_text(source), name_text(name);
  NvrtcResult<nvrtcProgram> handle = result::create_program(source_text.c_str(), name_text.c_str());
  if (!handle) return std::unexpected(handle.error());
  return NvrtcProgram(*handle);
}

NvrtcProgram::NvrtcProgram(NvrtcProgram&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

NvrtcProgram& NvrtcProgram::operator=(NvrtcProgram&& other) {
  if (this != &other) {
    destroy();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

NvrtcProgram::~NvrtcProgram() { destroy(); }

// Nothing is left to report a failed destroy to; NVRTC frees what it can.
void NvrtcProgram::destroy() {
  if (handle_ != nullptr) (void)result::destroy_program(std::exchange(handle_, nullptr));
}

std::expected<void, CompileFailure> NvrtcProgram::compile(std::span<const std::string> options) {
  std::vector<const char*> option_texts;
  option_texts.reserve(options.size());
  for (const std::string& option : options) option_texts.push_back(option.c_str());
  const NvrtcResult<void> compiled = result::compile_program(handle_, option_texts);
  if (compiled) return {};
  NvrtcResult<std::string> log_text = log();
  return std::unexpected(CompileFailure{
      compiled.error(), log_text ? std::move(*log_text) : "<no log: " + log_text.error().to_string() + ">"});
}

std::expected<void, CompileFailure> NvrtcProgram::compile(std::initializer_list<std::string_view> options) {
  const std::vector<std::string> texts(options.begin(), options.end());
  return compile(texts);
}

NvrtcResult<std::string> NvrtcProgram::log() const { return result::get_program_log(handle_); }

NvrtcResult<std::string> NvrtcProgram::ptx() const { return result::get_ptx(handle_); }

NvrtcResult<std::vector<char>> NvrtcProgram::cubin() const {
  NvrtcResult<std::vector<char>> cubin = result::get_cubin(handle_);
  if (cubin && cubin->empty()) return std::unexpected(NvrtcError{NVRTC_ERROR_INVALID_INPUT});
  return cubin;
}

}  // namespace nuvex::nvrtc
