/*
 * Runs all threads of one block on the calling OS thread. run_block prepares the shared and local
 * memory, then either calls the kernel function in a loop or hands it to a Scheduler, which gives
 * each thread a ucontext fiber and resumes the ready ones in index order. Translated code calls
 * back through the ptx_runtime functions, which find the Scheduler through the context's block
 * pointer. A barrier parks a fiber until the last arrival releases it, and a fault in a fiber is
 * recorded there and reported from the scheduler's own stack. Stacks and arenas are kept per OS
 * thread for later blocks.
 */
#include "block_runner.hpp"

#include <sys/mman.h>
#include <ucontext.h>

#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The sanitizers follow one stack per thread, so each fiber switch must be announced to them or
// they misread accesses on the new stack.
#define PTX_ASAN_FIBERS 1
#include <sanitizer/common_interface_defs.h>
#endif
#if __has_feature(thread_sanitizer)
#define PTX_TSAN_FIBERS 1
#include <sanitizer/tsan_interface.h>
#endif
#endif

namespace ptx {

class Scheduler;

// Lives on run_block's stack and is reached through ThreadContext::block, so it is valid only
// while the block runs.
struct BlockRun {
  const KernelRuntime* kernel = nullptr;
  Scheduler* scheduler = nullptr;  // none when the threads run as a loop
};

namespace {

// Does not return: without a handler, or if the handler comes back, it prints the fault and
// aborts. Translated code depends on this, since it ends its fault blocks with unreachable.
[[noreturn]] void report_fault(const KernelRuntime& kernel, FaultKind kind, uint32_t line, uint64_t address) {
  if (kernel.fault_handler) kernel.fault_handler(kind, line, address);
  std::fprintf(stderr, "PTX kernel fault %u at line %u, address 0x%llx\n", static_cast<unsigned>(kind), line,
               static_cast<unsigned long long>(address));
  std::abort();
}

// Zeroed, 64-byte aligned memory that grows and is kept for the next block.
class Arena {
 public:
  // Growing allocates anew without copying, so earlier pointers become invalid. A request that
  // fits gets the same memory again, with what its last user left in it.
  uint8_t* get(size_t bytes) {
    if (bytes > capacity_) {
      memory_.reset(static_cast<uint8_t*>(::operator new(bytes, std::align_val_t{64})));
      capacity_ = bytes;
    }
    return memory_.get();
  }

 private:
  // Memory from the aligned operator new must go back through the matching aligned delete.
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t{64}); }
  };
  std::unique_ptr<uint8_t, Free> memory_;
  size_t capacity_ = 0;
};

// Kernel code runs with round-to-nearest and subnormals kept, whatever the
// host set (a host built with fast math flushes them).
class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~DefaultFloatEnvironment() { std::fesetenv(&saved_); }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

 private:
  std::fenv_t saved_;
};

// Rounds up to a multiple of align, which must not be zero: 20 with 16 gives 35 / 16 * 16 = 32,
// and 32 stays 32.
uint64_t align_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

struct BlockShape {
  uint32_t threads;
  ThreadContext first;  // the fields all threads share
};

// Fills what all threads of the block share; set_thread and the caller add the rest. Dynamic
// shared memory follows the static part at a multiple of 16: 20 static and 100 dynamic bytes give
// offset 32 and shared_bytes 132.
ThreadContext block_context(const SubstituteLaunchShape* shape, SubstituteDim3 block_index, uint8_t* shared,
                            uint64_t static_shared, BlockRun* run) {
  ThreadContext c{};
  c.ntid[0] = shape->block.x;
  c.ntid[1] = shape->block.y;
  c.ntid[2] = shape->block.z;
  c.nctaid[0] = shape->grid.x;
  c.nctaid[1] = shape->grid.y;
  c.nctaid[2] = shape->grid.z;
  c.ctaid[0] = block_index.x;
  c.ctaid[1] = block_index.y;
  c.ctaid[2] = block_index.z;
  c.shared_base = shared;
  c.dynamic_shared_offset = align_up(static_shared, 16);
  c.dynamic_shared_bytes = shape->shared_mem_bytes;
  c.shared_bytes = c.dynamic_shared_offset + shape->shared_mem_bytes;
  c.block = run;
  return c;
}

// Splits the linear index with x running fastest: in a 4x2x3 block, thread 13 is x = 13 % 4 = 1, y
// = 3 % 2 = 1, z = 13 / 8 = 1. It also resets the per-thread state, because the loop in run_block
// reuses one context for all threads.
void set_thread(ThreadContext& c, uint32_t linear) {
  c.linear_tid = linear;
  c.tid[0] = linear % c.ntid[0];
  c.tid[1] = linear / c.ntid[0] % c.ntid[1];
  c.tid[2] = linear / (c.ntid[0] * c.ntid[1]);
  c.laneid = linear % 32;
  c.warpid = linear / 32;
  c.local_top = 0;
  c.clock = 0;
  c.exited = 0;
}

// ---- fibers

constexpr size_t fiber_stack_bytes = 256 * 1024;
// Sizes the barrier table; ptx_runtime_barrier checks ids against it before the Scheduler indexes
// with them.
constexpr uint32_t barrier_count = 16;

// A fiber's stack with a guard page below it, kept for the next block.
struct FiberStack {
  void* mapping = nullptr;
  uint8_t* bottom = nullptr;
  size_t bytes = 0;
#ifdef PTX_TSAN_FIBERS
  void* tsan_fiber = nullptr;
#endif
  FiberStack() {
    size_t page = 4096;
    mapping = mmap(nullptr, fiber_stack_bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    // Stacks grow downwards, so an overflow runs into this inaccessible page and faults instead of
    // overwriting other memory.
    mprotect(mapping, page, PROT_NONE);
    bottom = static_cast<uint8_t*>(mapping) + page;
    bytes = fiber_stack_bytes;
#ifdef PTX_TSAN_FIBERS
    tsan_fiber = __tsan_create_fiber(0);
#endif
  }
  ~FiberStack() {
#ifdef PTX_TSAN_FIBERS
    __tsan_destroy_fiber(tsan_fiber);
#endif
    munmap(mapping, fiber_stack_bytes + 4096);
  }
  FiberStack(const FiberStack&) = delete;
  FiberStack& operator=(const FiberStack&) = delete;
};

// Grows to the largest block this OS thread has run with fibers. The pointers keep each FiberStack
// at a fixed address when the vector grows.
thread_local std::vector<std::unique_ptr<FiberStack>> stack_pool;
// makecontext passes int arguments only, so fiber_main finds its Scheduler here instead of
// receiving a pointer.
thread_local Scheduler* running_scheduler = nullptr;

}  // namespace

// Cooperative scheduling on one OS thread: a fiber gives up control only at a barrier, on a fault
// or at its end, so barrier state needs no lock. An object serves one block, as live_ only counts
// down.
class Scheduler {
 public:
  Scheduler(const KernelRuntime& kernel, void** params, uint32_t threads)
      : kernel_(kernel), params_(params), fibers_(threads), live_(threads) {
    while (stack_pool.size() < threads) stack_pool.push_back(std::make_unique<FiberStack>());
  }

  void run(const ThreadContext& shared_fields, uint8_t* locals) {
    running_scheduler = this;
#ifdef PTX_TSAN_FIBERS
    main_tsan_fiber_ = __tsan_get_current_fiber();
#endif
    for (uint32_t i = 0; i < fibers_.size(); ++i) {
      Fiber& f = fibers_[i];
      f.thread = shared_fields;
      set_thread(f.thread, i);
      // Each thread gets its own slice: with local_bytes 64, thread 3 starts at byte 192.
      f.thread.local_base = locals + i * kernel_.local_bytes;
      f.thread.local_bytes = kernel_.local_bytes;
      f.stack = stack_pool[i].get();
      getcontext(&f.context);
      f.context.uc_stack.ss_sp = f.stack->bottom;
      f.context.uc_stack.ss_size = f.stack->bytes;
      // With no successor context, returning from fiber_main would end the OS thread; it therefore
      // leaves by switching to the scheduler for good.
      f.context.uc_link = nullptr;
      makecontext(&f.context, reinterpret_cast<void (*)()>(&Scheduler::fiber_main), 1, static_cast<int>(i));
    }
    // Each pass resumes every fiber it finds ready. One released during a pass runs later in that
    // pass if its index is still ahead, else in the next.
    while (live_ > 0) {
      bool ran = false;
      for (uint32_t i = 0; i < fibers_.size(); ++i) {
        if (fibers_[i].state != State::ready) continue;
        ran = true;
        switch_to(i);
        // The report is made here, off the fiber's stack. The pointer is cleared first because
        // report_fault does not come back.
        if (fault_) {
          running_scheduler = nullptr;
          report_fault(kernel_, fault_kind_, fault_line_, fault_address_);
        }
      }
      if (!ran) {
        // Every live thread waits at a barrier that cannot complete.
        running_scheduler = nullptr;
        uint32_t line = 0;
        for (const auto& f : fibers_)
          if (f.state == State::waiting) line = f.barrier_line;
        report_fault(kernel_, FaultKind::barrier_deadlock, line, 0);
      }
    }
    running_scheduler = nullptr;
  }

  // Counts the caller in, folds its value into the running reductions, then releases the barrier
  // or parks. Values 1, 0, 1 from three threads give popc 2, all 0 and any 1. With wait false, an
  // arrival that does not complete the barrier returns 0 at once.
  uint32_t barrier(uint32_t id, uint32_t expected, uint32_t op, uint32_t value, uint32_t line, bool wait) {
    Fiber& self = fibers_[current_];
    Barrier& b = barriers_[id];
    if (b.arrived == 0) {
      b.popc = 0;
      b.all = 1;
      b.any = 0;
    }
    b.arrived++;
    b.expected = expected;
    b.popc += value;
    b.all &= value;
    b.any |= value;
    uint32_t result = 0;
    if (complete(b)) {
      result = release(id, op);
    } else if (wait) {
      self.state = State::waiting;
      self.barrier = id;
      self.barrier_op = op;
      self.barrier_line = line;
      // Control comes back only after release has made this fiber ready and stored its result.
      switch_to_scheduler(false);
      result = self.result;
    }
    return result;
  }

  [[noreturn]] void fault(FaultKind kind, uint32_t line, uint64_t address) {
    fault_ = true;
    fault_kind_ = kind;
    fault_line_ = line;
    fault_address_ = address;
    switch_to_scheduler(true);
    std::abort();  // never resumed
  }

 private:
  enum class State { ready, waiting, done };
  struct Fiber {
    ucontext_t context;
    ThreadContext thread;
    FiberStack* stack = nullptr;
    State state = State::ready;
    uint32_t barrier = 0, barrier_op = 0, barrier_line = 0, result = 0;
    void* fake_stack = nullptr;
  };
  struct Barrier {
    uint32_t arrived = 0, expected = 0, popc = 0, all = 1, any = 0;
  };

  // An expected count of 0 means all live threads. An idle barrier must be ruled out first: once
  // live_ reaches 0, zero arrivals would otherwise satisfy the comparison.
  bool complete(const Barrier& b) const {
    if (b.arrived == 0) return false;
    return b.arrived >= (b.expected ? b.expected : live_);
  }

  // Op 1 yields the count, 2 the AND, 3 the OR, and other values 0. Waiters are only marked ready
  // here; run resumes them. The result is taken before the barrier is reset for its next round.
  uint32_t release(uint32_t id, uint32_t op) {
    Barrier& b = barriers_[id];
    uint32_t result = op == 1 ? b.popc : op == 2 ? b.all : op == 3 ? b.any : 0;
    for (auto& f : fibers_) {
      if (f.state == State::waiting && f.barrier == id) {
        f.state = State::ready;
        f.result = result;
      }
    }
    b = Barrier{};
    return result;
  }

  static void fiber_main(int index) {
    Scheduler& s = *running_scheduler;
    s.finish_switch_in(s.fibers_[static_cast<uint32_t>(index)]);
    Fiber& f = s.fibers_[static_cast<uint32_t>(index)];
    s.kernel_.thread(&f.thread, s.params_);
    f.state = State::done;
    // Lowered before the barriers are tested again: with three of four threads waiting, the fourth
    // one's exit makes 3 >= 3 and frees them. Barriers with an explicit count are left waiting,
    // since an exit does not change what they expect.
    s.live_--;
    // Barriers that only this thread held up go on.
    for (uint32_t id = 0; id < barrier_count; ++id)
      if (s.complete(s.barriers_[id]) && s.barriers_[id].expected == 0) s.release(id, s.waiting_op(id));
    s.switch_to_scheduler(true);
  }

  uint32_t waiting_op(uint32_t id) const {
    for (const auto& f : fibers_)
      if (f.state == State::waiting && f.barrier == id) return f.barrier_op;
    return 0;
  }

  // Runs on the scheduler's stack and returns when the fiber switches back. current_ is set first
  // because barrier and fault identify their caller by it.
  void switch_to(uint32_t index) {
    current_ = index;
    Fiber& f = fibers_[index];
#ifdef PTX_ASAN_FIBERS
    __sanitizer_start_switch_fiber(&main_fake_stack_, f.stack->bottom, f.stack->bytes);
#endif
#ifdef PTX_TSAN_FIBERS
    __tsan_switch_to_fiber(f.stack->tsan_fiber, 0);
#endif
    swapcontext(&main_context_, &f.context);
#ifdef PTX_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(main_fake_stack_, nullptr, nullptr);
#endif
  }

  // With for_good the fiber is never resumed, and the null argument lets the address sanitizer
  // free its fake stack.
  void switch_to_scheduler(bool for_good) {
    Fiber& f = fibers_[current_];
#ifdef PTX_ASAN_FIBERS
    __sanitizer_start_switch_fiber(for_good ? nullptr : &f.fake_stack, main_stack_bottom_, main_stack_bytes_);
#else
    (void)for_good;
#endif
#ifdef PTX_TSAN_FIBERS
    __tsan_switch_to_fiber(main_tsan_fiber_, 0);
#endif
    swapcontext(&f.context, &main_context_);
    finish_switch_in(f);
  }

  void finish_switch_in([[maybe_unused]] Fiber& f) {
#ifdef PTX_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(f.fake_stack, &main_stack_bottom_, &main_stack_bytes_);
#endif
  }

  const KernelRuntime& kernel_;
  void** params_;
  std::vector<Fiber> fibers_;
  Barrier barriers_[barrier_count];
  uint32_t live_;
  uint32_t current_ = 0;
  ucontext_t main_context_;
  bool fault_ = false;
  FaultKind fault_kind_ = FaultKind::misaligned;
  uint32_t fault_line_ = 0;
  uint64_t fault_address_ = 0;
#ifdef PTX_ASAN_FIBERS
  void* main_fake_stack_ = nullptr;
  const void* main_stack_bottom_ = nullptr;
  size_t main_stack_bytes_ = 0;
#endif
#ifdef PTX_TSAN_FIBERS
  void* main_tsan_fiber_ = nullptr;
#endif
};

namespace {
thread_local Arena shared_arena;
thread_local Arena local_arena;
}  // namespace

void run_block(const KernelRuntime& kernel, void** params, const SubstituteLaunchShape* shape,
               SubstituteDim3 block_index) {
  // Declared first so that the whole block, fiber setup included, runs under the default
  // environment and every return restores the host's.
  DefaultFloatEnvironment float_environment;
  uint32_t threads = shape->block.x * shape->block.y * shape->block.z;
  uint64_t static_shared = align_up(kernel.static_shared_bytes, 16);
  uint64_t shared_bytes = static_shared + shape->shared_mem_bytes;
  // The spare 16 bytes keep the request above zero, so a kernel without shared memory still gets a
  // real pointer.
  uint8_t* shared = shared_arena.get(shared_bytes + 16);
  std::memset(shared, 0, shared_bytes);
  BlockRun run{&kernel, nullptr};
  ThreadContext context = block_context(shape, block_index, shared, kernel.static_shared_bytes, &run);
  // A block of one thread needs no fibers even with barriers, as ptx_runtime_barrier answers it
  // directly. In this loop the threads use the same local slice one after another.
  if (!kernel.uses_barriers || threads == 1) {
    context.local_base = local_arena.get(kernel.local_bytes + 16);
    context.local_bytes = kernel.local_bytes;
    for (uint32_t i = 0; i < threads; ++i) {
      set_thread(context, i);
      kernel.thread(&context, params);
    }
    return;
  }
  uint8_t* locals = local_arena.get(kernel.local_bytes * threads + 16);
  Scheduler scheduler(kernel, params, threads);
  // Must be set before run, because the fibers' runtime calls look for the scheduler here.
  run.scheduler = &scheduler;
  scheduler.run(context, locals);
}

extern "C" {

// A fault inside a fiber goes through the scheduler; in the loop it is reported directly. Neither
// path returns to the kernel.
void ptx_runtime_fault(ThreadContext* context, uint32_t kind, uint32_t line, uint64_t address) {
  BlockRun* run = context->block;
  if (run->scheduler) run->scheduler->fault(static_cast<FaultKind>(kind), line, address);
  report_fault(*run->kernel, static_cast<FaultKind>(kind), line, address);
}

uint32_t ptx_runtime_barrier(ThreadContext* context, uint32_t id, uint32_t expected, uint32_t op, uint32_t value,
                             uint32_t line, uint32_t wait) {
  BlockRun* run = context->block;
  if (id >= barrier_count) {
    if (run->scheduler) run->scheduler->fault(FaultKind::barrier_deadlock, line, id);
    report_fault(*run->kernel, FaultKind::barrier_deadlock, line, id);
  }
  if (!run->scheduler) return value;  // a block of one thread: the reduction of its own value
  return run->scheduler->barrier(id, expected, op, value, line, wait != 0);
}

uint64_t ptx_runtime_globaltimer() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
}

}  // namespace ptx
