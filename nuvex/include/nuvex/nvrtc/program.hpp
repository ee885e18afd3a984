// An NVRTC program that owns its handle: created from a source text and a
// name, compiled with options (a failed compile comes back with NVRTC's log),
// then read out as PTX or, for a real architecture, as a cubin.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nuvex/nvrtc/error.hpp"
#include "nuvex/nvrtc/types.hpp"

namespace nuvex::nvrtc {

// A compile that NVRTC refused, with what it said about the source.
struct CompileFailure {
  NvrtcError error;
  std::string log;

  // The error's text form, then the log on the lines after it.
  std::string to_string() const;
};

class NvrtcProgram {
 public:
  static NvrtcResult<NvrtcProgram> create(std::string_view source, std::string_view name);

  NvrtcProgram(NvrtcProgram&& other) noexcept;
  // Not noexcept: releasing the old program goes through NVRTC.
  NvrtcProgram& operator=(NvrtcProgram&& other);
  ~NvrtcProgram();

  // Options as nvcc spells them ("--gpu-architecture=compute_80", "-fmad=false").
  std::expected<void, CompileFailure> compile(std::span<const std::string> options);
  NvrtcResult<std::string> log() const;
  NvrtcResult<std::string> ptx() const;
  NvrtcResult<std::vector<char>> cubin() const;

 private:
  explicit NvrtcProgram(nvrtcProgram handle) noexcept : handle_(handle) {}
  void destroy();

  nvrtcProgram handle_;
};

}  // namespace nuvex::nvrtc
