/*
 * Turns PTX text into ModuleParts through the translator, mapping its kernels, globals, errors and
 * faults onto the driver's own types. compile_ptx registers on_kernel_fault with the translator,
 * so a fault in running translated code reaches end_kernel with a driver fault kind. On success
 * the translated module moves into a PtxCode held by the parts.
 */
#include "ptx_module.hpp"

#include <chrono>

#include <ptx_translator/translator.hpp>

#include "kernel_faults.hpp"
#include "result_codes.hpp"

namespace subdrv {
namespace {

// The compiled module keeps the kernels' code and the variables' memory.
class PtxCode final : public ModuleCode {
 public:
  explicit PtxCode(std::unique_ptr<ptx::Module> module) : module_(std::move(module)) {}
  std::optional<uint32_t> line_at(uintptr_t pc) const override { return module_->line_at(pc); }

 private:
  std::unique_ptr<ptx::Module> module_;
};

KernelFault::Kind kind_of(ptx::FaultKind kind) {
  switch (kind) {
    case ptx::FaultKind::misaligned: return KernelFault::Kind::Misaligned;
    case ptx::FaultKind::shared_out_of_range: return KernelFault::Kind::SharedOutOfRange;
    case ptx::FaultKind::local_out_of_range: return KernelFault::Kind::LocalOutOfRange;
    case ptx::FaultKind::barrier_deadlock: return KernelFault::Kind::BarrierDeadlock;
  }
  // A kind without a case above is reported as a memory fault.
  return KernelFault::Kind::Memory;
}

// Called by the translated code: ends the kernel as a signal fault would.
void on_kernel_fault(ptx::FaultKind kind, uint32_t line, uint64_t address) {
  end_kernel(kind_of(kind), static_cast<uintptr_t>(address), line);
}

int code_of(ptx::Error::Kind kind) {
  return kind == ptx::Error::Kind::unsupported_version ? kUnsupportedPtxVersion : kInvalidPtx;
}

KernelEntry entry_of(const ptx::Kernel& kernel) {
  KernelEntry entry;
  entry.name = kernel.name;
  entry.kernel.run_block = kernel.run_block;
  entry.has_param_layout = true;
  entry.param_layout.buffer_bytes = kernel.param_buffer_bytes;
  for (const ptx::Param& p : kernel.params) {
    // Sizes and offsets are pushed in pairs, so index i means the same parameter in both: 4 bytes
    // at 0 and 8 bytes at 8 give {4, 8} and {0, 8}.
    entry.param_sizes.push_back(p.size);
    entry.param_layout.offsets.push_back(p.offset);
  }
  entry.static_shared_bytes = kernel.static_shared_bytes;
  return entry;
}

}  // namespace

bool is_ptx_text(const char* bytes) { return ptx::looks_like_ptx(bytes); }

int compile_ptx(std::string_view text, ModuleParts& out, JitReport& report) {
  const auto started = std::chrono::steady_clock::now();
  auto compiled = ptx::compile(text, ptx::Options{.fault_handler = &on_kernel_fault});
  // Taken before the result is checked, so refused text reports its time too.
  report.wall_ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!compiled) {
    report.error_log = compiled.error().message;
    return code_of(compiled.error().kind);
  }
  const ptx::Module& module = **compiled;
  report.info_log = module.info_log();
  // Reached only on success: a refused compilation leaves the caller's `out` untouched.
  out = ModuleParts{};
  for (const ptx::Kernel& k : module.kernels()) out.kernels.push_back(entry_of(k));
  for (const ptx::Global& g : module.globals()) {
    out.globals.push_back(SubstituteGlobal{g.name.c_str(), g.address, g.bytes});
    // Constant globals are listed like the others and also summed: constants of 16 and 64 bytes
    // add 80.
    if (g.constant) out.constant_bytes += g.bytes;
  }
  // Moving the pointer leaves the Module itself in place, so addresses taken from it above stay
  // good while this object lives.
  out.code = std::make_unique<PtxCode>(std::move(*compiled));
  return kSuccess;
}

}  // namespace subdrv
