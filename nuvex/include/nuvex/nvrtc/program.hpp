// An NVRTC program that owns its handle: created from a source text and a
// name, compiled with options (a failed compile comes back with NVRTC's log),
// then read out as PTX or, for a real architecture (sm_XX), as a cubin.
#pragma once

#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nuvex/nvrtc/error.hpp"
#include "nuvex/nvrtc/types.hpp"
#include "nuvex/unique_handle.hpp"

namespace nuvex::nvrtc {

// A compile that NVRTC refused, with what it said about the source.
struct CompileFailure {
  NvrtcError error;
  std::string log;

  // The error's text form, then the log on the lines after it.
  std::string to_string() const;
};

// Nothing is left to report a failed destroy to; NVRTC frees what it can.
struct ProgramTraits {
  using Handle = nvrtcProgram;
  static constexpr Handle null = nullptr;
  static void release(nvrtcProgram program);
};

class NvrtcProgram {
 public:
  static NvrtcResult<NvrtcProgram> create(std::string_view source, std::string_view name);

  // Options as nvcc spells them ("--gpu-architecture=compute_80", "-fmad=false").
  std::expected<void, CompileFailure> compile(std::span<const std::string> options);
  // The same, for options written in place: compile({"-arch=compute_80"}).
  std::expected<void, CompileFailure> compile(std::initializer_list<std::string_view> options);
  NvrtcResult<std::string> log() const;
  NvrtcResult<std::string> ptx() const;
  // Compiled for a virtual architecture (compute_XX) there is none: NVRTC
  // then reports an empty cubin as success, which this turns into
  // NVRTC_ERROR_INVALID_INPUT (the request does not fit the program).
  NvrtcResult<std::vector<char>> cubin() const;

 private:
  explicit NvrtcProgram(nvrtcProgram handle) noexcept : program_(handle) {}

  UniqueHandle<ProgramTraits> program_;
};

}  // namespace nuvex::nvrtc
