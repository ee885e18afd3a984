// Turns the text of a PTX module into native code for the substitute driver:
// parse, lower to LLVM IR, compile with LLVM's ORC JIT. Each kernel comes out
// with the kernel-image calling convention (kernel_image.h), so the driver
// runs it as it runs an image's: one call of run_block per block of the grid.
// The module's .global and .const variables live in memory the Module owns,
// initialised from the text; the driver registers them as device memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../../substitute_kernels/kernel_image.h"

namespace ptx {

// Why a text was refused. The driver maps the kind to its result code:
// invalid_ptx and unsupported_instruction to CUDA_ERROR_INVALID_PTX (218),
// unsupported_version to CUDA_ERROR_UNSUPPORTED_PTX_VERSION (222).
struct Error {
  enum class Kind { invalid_ptx, unsupported_version, unsupported_instruction };
  Kind kind = Kind::invalid_ptx;
  uint32_t line = 0;    // 1-based line of the text, 0 when none applies
  std::string message;  // one line: "line N: <reason>" (the JIT error log's text)
};

// One .param of a kernel, as laid out in a CU_LAUNCH_PARAM_BUFFER_POINTER
// buffer: each at the next offset that is a multiple of its alignment.
struct Param {
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t align = 1;
};

struct Kernel {
  std::string name;
  std::vector<Param> params;
  uint32_t param_buffer_bytes = 0;   // the buffer's size: the last param's end
  uint32_t static_shared_bytes = 0;  // the kernel's .shared variables, its own and its callees'
  uint32_t line = 0;                 // where its .entry stands
  SubstituteRunBlock run_block = nullptr;
};

struct Global {
  std::string name;
  bool constant = false;  // .const (else .global)
  void* address = nullptr;
  size_t bytes = 0;
  size_t align = 1;
};

// Faults that the translated code finds itself; every other fault of kernel
// code shows as a signal (a memory fault, or `trap` as an illegal
// instruction) on the thread that runs it, as an image's does.
enum class FaultKind : uint32_t {
  misaligned,          // an access not aligned to its size
  shared_out_of_range, // outside the block's .shared memory
  local_out_of_range,  // outside the thread's .local memory
  barrier_deadlock,    // every live thread of the block waits at a barrier that cannot complete
                       // (or a barrier outside 0..15: the address is its number)
};
// Called by the translated code on such a fault; it must not return (the
// driver ends the kernel the way it ends one that faulted by a signal).
using FaultHandler = void (*)(FaultKind kind, uint32_t line, uint64_t address);

struct Options {
  FaultHandler fault_handler = nullptr;
};

// A compiled module. Its code and variables live as long as it does.
class Module {
 public:
  virtual ~Module() = default;
  virtual const std::vector<Kernel>& kernels() const = 0;
  virtual const std::vector<Global>& globals() const = 0;
  // What the JIT info log gets: e.g. the kernels compiled and the time taken.
  virtual const std::string& info_log() const = 0;
  // The line of the instruction whose code is at `pc` (the .loc line where
  // one is in force, else the PTX line), for a fault the hardware found
  // there; none for an address outside the module's code. Not for a signal
  // handler: it reads tables the handler may not touch safely.
  virtual std::optional<uint32_t> line_at(uintptr_t pc) const = 0;
};

// True when `bytes` (NUL-terminated, as cuModuleLoadData takes PTX) starts,
// after white space and comments, with a `.version` directive.
bool looks_like_ptx(const char* bytes);

std::expected<std::unique_ptr<Module>, Error> compile(std::string_view text, const Options& options);

}  // namespace ptx
