#include "kernel_faults.hpp"

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace subdrv {
namespace {

struct FaultTarget {
  sigjmp_buf jump;
  KernelFault fault;
};

// Read by the signal handler: initial-exec, so that reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local FaultTarget* t_target = nullptr;

// The signals that kernel code raises when it faults, and the handlers that
// were there before ours.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE};
constexpr size_t kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
struct sigaction previous_actions[kFaultSignalCount] = {};

const struct sigaction& previous_action(int signal) {
  size_t i = 0;
  while (i + 1 < kFaultSignalCount && kFaultSignals[i] != signal) ++i;
  return previous_actions[i];
}

KernelFault::Kind kind_of(int signal) {
  switch (signal) {
    case SIGILL:
    case SIGTRAP: return KernelFault::Kind::Trap;
    case SIGFPE: return KernelFault::Kind::Arithmetic;
    default: return KernelFault::Kind::Memory;
  }
}

// Whether the signal comes from the thread's own instruction (a fault, a
// trap): sent ones (kill, raise, sigqueue) have a code of 0 or below, also
// when they reach a thread that runs a kernel.
bool raised_by_the_machine(const siginfo_t* info) { return info->si_code > 0; }

// Ends the process of `signal`, as the signal's default action would have.
void die_of(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

// Runs the previous handler as the system would have: with its mask, the
// signal blocked unless it asked not to be.
void run_previous(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
  sigset_t mask = previous.sa_mask;
  if ((previous.sa_flags & SA_NODEFER) == 0) sigaddset(&mask, signal);
  sigset_t before{};
  pthread_sigmask(SIG_BLOCK, &mask, &before);
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Hands a signal that is not ours to whoever handled it before, and stays
// installed for the next kernel, unless the process ends of it.
void chain(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previous_action(signal);
  if (previous.sa_handler == SIG_IGN) {
    // An ignored signal that was sent is dropped; one the machine raised
    // cannot be ignored: the system ends the process of it.
    if (!raised_by_the_machine(info)) return;
    die_of(signal);
  } else if (previous.sa_handler == SIG_DFL) {
    die_of(signal);  // the default action of each of these signals
  } else {
    run_previous(previous, signal, info, context);
  }
}

// Where the interrupted code was; its line is looked up after the handler,
// which may only record.
uintptr_t pc_of(const void* context) {
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(machine->gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(machine->pc);
#else
#error "the program counter of this machine's signal context"
#endif
}

void on_fault(int signal, siginfo_t* info, void* context) {
  FaultTarget* target = t_target;
  if (target == nullptr || !raised_by_the_machine(info)) {
    chain(signal, info, context);
    return;
  }
  t_target = nullptr;
  target->fault.kind = kind_of(signal);
  target->fault.signal = signal;
  target->fault.signal_code = info->si_code;
  target->fault.address = reinterpret_cast<uintptr_t>(info->si_addr);
  target->fault.pc = pc_of(context);
  siglongjmp(target->jump, 1);
}

// Installed once, at the first kernel run: after any sanitizer runtime's
// handler, which we chain to for faults outside kernels.
void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    // NODEFER: the signal stays unblocked after the jump out of the handler,
    // so a later kernel fault on this thread is caught as well.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kFaultSignalCount; ++i) ::sigaction(kFaultSignals[i], &action, &previous_actions[i]);
  });
}

// An alternate signal stack for this thread, so that a kernel that overflows
// its stack is caught too. Left alone when the thread has one already.
class AltStack {
 public:
  AltStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    memory_.reset(new char[kBytes]);
    stack_t mine{};
    mine.ss_sp = memory_.get();
    mine.ss_size = kBytes;
    if (::sigaltstack(&mine, nullptr) != 0) memory_.reset();
  }
  ~AltStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  static constexpr size_t kBytes = 64 * 1024;
  std::unique_ptr<char[]> memory_;
};

}  // namespace

__attribute__((noinline)) bool catch_faults(const std::function<void()>& body, KernelFault& fault) {
  install_handler();
  thread_local AltStack alt_stack;
  FaultTarget target;
  FaultTarget* const outer = t_target;
  if (sigsetjmp(target.jump, 0) != 0) {
    t_target = outer;
    fault = target.fault;
    return false;
  }
  t_target = &target;
  body();
  t_target = outer;
  return true;
}

void end_kernel(KernelFault::Kind kind, uintptr_t address, uint32_t line) {
  FaultTarget* target = t_target;
  if (target == nullptr) {
    std::fprintf(stderr, "kernel fault outside kernel code: address 0x%" PRIxPTR ", PTX line %u\n", address, line);
    std::abort();
  }
  t_target = nullptr;
  target->fault.kind = kind;
  target->fault.signal = 0;
  target->fault.address = address;
  target->fault.line = line;
  siglongjmp(target->jump, 1);
}

void fail_kernel_assert(const char* expression, const char* file, unsigned int line, const char* function) {
  char text[512];
  std::snprintf(text, sizeof text, "%s:%u: %s: Assertion `%s' failed.", file, line, function, expression);
  FaultTarget* target = t_target;
  if (target == nullptr) {
    std::fprintf(stderr, "%s\n", text);
    std::abort();
  }
  t_target = nullptr;
  target->fault.kind = KernelFault::Kind::Assert;
  target->fault.signal = 0;
  target->fault.assertion = text;
  siglongjmp(target->jump, 1);
}

}  // namespace subdrv
