// Running a compiled PTX kernel without a driver: run_block once per block,
// blocks spread over worker threads, and faults caught by a handler that
// jumps back to the launch.
#pragma once

#include <atomic>
#include <csetjmp>
#include <fstream>
#include <sstream>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ptx_translator/translator.hpp"

namespace ptx_test {

struct Fault {
  ptx::FaultKind kind;
  uint32_t line;
  uint64_t address;
};

// The fault of the last launch on this thread, if any.
inline thread_local std::optional<Fault> last_fault;
inline thread_local std::jmp_buf* fault_exit = nullptr;

[[noreturn]] inline void record_fault(ptx::FaultKind kind, uint32_t line, uint64_t address) {
  last_fault = Fault{kind, line, address};
  std::longjmp(*fault_exit, 1);
}

inline std::unique_ptr<ptx::Module> compile_or_throw(std::string_view text) {
  ptx::Options options;
  options.fault_handler = record_fault;
  auto module = ptx::compile(text, options);
  if (!module) throw std::runtime_error(module.error().message);
  return std::move(*module);
}

inline const ptx::Kernel& kernel_named(const ptx::Module& module, std::string_view name) {
  for (const auto& k : module.kernels())
    if (k.name == name) return k;
  throw std::runtime_error("no kernel " + std::string(name));
}

// Runs the grid; returns the fault that ended it, if one did (one worker).
inline std::optional<Fault> launch(const ptx::Kernel& kernel, SubstituteDim3 grid, SubstituteDim3 block,
                                   std::vector<void*> params, uint32_t dynamic_shared = 0, unsigned workers = 1) {
  if (params.size() != kernel.params.size()) throw std::runtime_error("parameter count");
  const SubstituteLaunchShape shape{grid, block, dynamic_shared};
  uint32_t blocks = grid.x * grid.y * grid.z;
  std::atomic<uint32_t> next{0};
  auto run = [&]() -> std::optional<Fault> {
    std::jmp_buf exit;
    fault_exit = &exit;
    last_fault.reset();
    if (setjmp(exit) != 0) return last_fault;
    for (uint32_t b; (b = next.fetch_add(1)) < blocks;) {
      SubstituteDim3 index{b % grid.x, b / grid.x % grid.y, b / (grid.x * grid.y)};
      kernel.run_block(params.data(), &shape, index);
    }
    return std::nullopt;
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back([&] { run(); });
  auto fault = run();
  for (auto& t : threads) t.join();
  return fault;
}

inline std::string read_text(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The address of a buffer as a kernel's .u64 parameter holds it.
struct DeviceAddress {
  uint64_t value;
  explicit DeviceAddress(const void* p) : value(reinterpret_cast<uintptr_t>(p)) {}
};

}  // namespace ptx_test
