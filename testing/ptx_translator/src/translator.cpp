// compile(): parse, refuse what the emulated device would refuse, lower,
// JIT, and hand out the kernels with the image calling convention.
#include "ptx_translator/translator.hpp"

#include <chrono>
#include <cstring>

#include "block_runner.hpp"
#include "jit.hpp"
#include "module_lowering.hpp"
#include "module_memory.hpp"
#include "parser.hpp"
#include "syntax_error.hpp"

namespace ptx {
namespace {

// The emulated device: compute capability 8.0 under a CUDA 12.6 driver,
// which reads PTX up to ISA 8.5.
constexpr uint32_t newest_isa_major = 8, newest_isa_minor = 5, newest_sm = 80;

uint64_t align_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

void check_version(const ParsedModule& m) {
  if (m.version_major > newest_isa_major || (m.version_major == newest_isa_major && m.version_minor > newest_isa_minor))
    throw Refusal(Error::Kind::unsupported_version, m.version_line,
                  "PTX ISA " + std::to_string(m.version_major) + "." + std::to_string(m.version_minor) +
                      " is newer than this driver supports (8.5)");
  if (m.target_sm > newest_sm)
    throw Refusal(Error::Kind::unsupported_version, m.target_line,
                  "target sm_" + std::to_string(m.target_sm) + " is newer than the device (sm_80)");
}

std::vector<Param> param_layout(const Function& f, uint32_t& buffer_bytes) {
  std::vector<Param> params;
  uint64_t end = 0;
  for (const auto& p : f.params) {
    uint32_t element = type_bytes(p.type) * p.vector;
    Param param;
    param.size = element * static_cast<uint32_t>(p.array ? p.count.value_or(0) : 1);
    param.align = p.align ? p.align : (p.array ? 1 : element);
    param.offset = static_cast<uint32_t>(align_up(end, param.align));
    end = param.offset + param.size;
    params.push_back(param);
  }
  buffer_bytes = static_cast<uint32_t>(end);
  return params;
}

class CompiledModule final : public Module {
 public:
  CompiledModule(std::unique_ptr<ModuleMemory> memory, std::unique_ptr<JitCode> code)
      : memory_(std::move(memory)), code_(std::move(code)) {}
  ~CompiledModule() override {
    for (const auto& k : kernels_) unbind_run_block(k.run_block);
  }
  const std::vector<Kernel>& kernels() const override { return kernels_; }
  const std::vector<Global>& globals() const override { return globals_; }
  const std::string& info_log() const override { return info_log_; }
  std::optional<uint32_t> line_at(uintptr_t pc) const override { return code_->line_at(pc); }

  std::unique_ptr<ModuleMemory> memory_;
  std::unique_ptr<JitCode> code_;
  std::vector<std::unique_ptr<KernelRuntime>> runtimes_;
  std::vector<Kernel> kernels_;
  std::vector<Global> globals_;
  std::string info_log_;
};

std::unique_ptr<Module> build(std::string_view text, const Options& options) {
  auto start = std::chrono::steady_clock::now();
  ParsedModule parsed = parse(text);
  check_version(parsed);
  auto memory = std::make_unique<ModuleMemory>(parsed);
  auto context = std::make_unique<llvm::LLVMContext>();
  LoweredModule lowered = lower_module(parsed, *memory, *context);
  auto lowered_at = std::chrono::steady_clock::now();
  auto code = std::make_unique<JitCode>(std::move(lowered.module), std::move(context));
  for (const auto& slot : memory->function_addresses()) {
    auto address = reinterpret_cast<uint64_t>(code->address_of(lowered.function_symbols.at(slot.function)));
    address += static_cast<uint64_t>(slot.offset);
    std::memcpy(slot.where, &address, sizeof address);
  }
  auto module = std::make_unique<CompiledModule>(std::move(memory), std::move(code));
  for (const auto& plan : lowered.kernels) {
    auto runtime = std::make_unique<KernelRuntime>();
    runtime->thread = reinterpret_cast<ThreadFunction>(module->code_->address_of(plan.thread_function));
    runtime->static_shared_bytes = plan.static_shared_bytes;
    runtime->local_bytes = plan.local_bytes;
    runtime->uses_barriers = plan.uses_barriers;
    runtime->fault_handler = options.fault_handler;
    Kernel k;
    k.name = plan.parsed->name;
    k.params = param_layout(*plan.parsed, k.param_buffer_bytes);
    k.static_shared_bytes = static_cast<uint32_t>(plan.static_shared_bytes);
    k.line = plan.parsed->line;
    k.run_block = bind_run_block(runtime.get());
    module->kernels_.push_back(std::move(k));
    module->runtimes_.push_back(std::move(runtime));
  }
  for (const auto& v : module->memory_->variables())
    module->globals_.push_back(Global{v.name, v.space == Space::constant, v.address, v.bytes, v.align});
  auto end = std::chrono::steady_clock::now();
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  module->info_log_ = "compiled " + std::to_string(module->kernels_.size()) + " kernel(s): translation " +
                      std::to_string(ms(lowered_at - start)) + " ms, JIT " + std::to_string(ms(end - lowered_at)) +
                      " ms";
  return module;
}

}  // namespace

bool looks_like_ptx(const char* bytes) {
  const char* p = bytes;
  while (*p) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
      ++p;
    } else if (p[0] == '/' && p[1] == '/') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      if (!end) return false;
      p = end + 2;
    } else {
      break;
    }
  }
  return std::strncmp(p, ".version", 8) == 0;
}

std::expected<std::unique_ptr<Module>, Error> compile(std::string_view text, const Options& options) {
  try {
    return build(text, options);
  } catch (const Refusal& refusal) {
    std::string message = refusal.line() ? "line " + std::to_string(refusal.line()) + ": " + refusal.what() : refusal.what();
    return std::unexpected(Error{refusal.kind(), refusal.line(), message});
  }
}

}  // namespace ptx
