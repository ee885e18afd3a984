// The kernel image for launch tests of the GPU layer: the fuel-budget kernel
// that follows launches on fuel-check streams, and a few trivial kernels.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "kernel_image.h"

// assert() stays on in every build type: assert_nonzero tests device-side
// asserts.
#undef NDEBUG
#include <cassert>

namespace {

using u32 = uint32_t;
using u64 = uint64_t;

// Device-side fuel budget; tests set it through the module global.
u64 fuel_budget = ~u64{0};

struct Thread {
  const SubstituteLaunchShape& shape;
  SubstituteDim3 block;
  SubstituteDim3 thread;

  // Index of this thread in the whole grid, x fastest, blocks in grid order.
  u64 global_index() const {
    const SubstituteDim3& g = shape.grid;
    const SubstituteDim3& b = shape.block;
    const u64 block_linear = (u64{block.z} * g.y + block.y) * g.x + block.x;
    const u64 per_block = u64{b.x} * b.y * b.z;
    const u64 thread_linear = (u64{thread.z} * b.y + thread.y) * b.x + thread.x;
    return block_linear * per_block + thread_linear;
  }
  bool is_first_of_block() const { return thread.x == 0 && thread.y == 0 && thread.z == 0; }
};

template <class T>
T param(void** params, int i) {
  return *static_cast<T*>(params[i]);
}

template <void (*Body)(void**, const Thread&)>
void run_block(void** params, const SubstituteLaunchShape* shape, SubstituteDim3 block) {
  for (u32 z = 0; z < shape->block.z; ++z)
    for (u32 y = 0; y < shape->block.y; ++y)
      for (u32 x = 0; x < shape->block.x; ++x) Body(params, Thread{*shape, block, {x, y, z}});
}

void finalize_kernel(void** params, const Thread&) {
  u64* fuel_taken = param<u64*>(params, 0);
  u64* spare_word = param<u64*>(params, 1);
  u64* fuel_exhausted = param<u64*>(params, 2);
  if (*fuel_taken > fuel_budget) {
    fuel_budget = 0;
    *fuel_exhausted = 1;
  } else {
    fuel_budget -= *fuel_taken;
    *fuel_exhausted = 0;
  }
  *spare_word = fuel_budget;
}

void empty_kernel(void**, const Thread&) {}

void fill_u32(void** params, const Thread& t) {
  const u32 n = param<u32>(params, 0);
  const u32 value = param<u32>(params, 1);
  u32* out = param<u32*>(params, 2);
  if (const u64 i = t.global_index(); i < n) out[i] = value;
}

void sleep_ms(void** params, const Thread& t) {
  if (t.is_first_of_block()) std::this_thread::sleep_for(std::chrono::milliseconds(param<u32>(params, 0)));
}

// Kernels that fail the way device code can: a trap, an assert, a division
// by zero.
void trap_kernel(void**, const Thread& t) {
  if (t.is_first_of_block()) __builtin_trap();
}

void assert_nonzero(void** params, const Thread&) { assert(param<u32>(params, 0) != 0); }

// out[i] = dividend / divisor, in integers. A zero divisor is meant to reach
// the machine's division, also in a build with UBSan.
__attribute__((no_sanitize("integer-divide-by-zero"))) void divide_u32(void** params, const Thread& t) {
  const u32 dividend = param<u32>(params, 0);
  const u32 divisor = param<u32>(params, 1);
  u32* out = param<u32*>(params, 2);
  out[t.global_index()] = dividend / divisor;
}

void add_one_f32(void** params, const Thread& t) {
  const u32 n = param<u32>(params, 0);
  float* values = param<float*>(params, 1);
  if (const u64 i = t.global_index(); i < n) values[i] += 1.0f;
}

// Writes its buffer's first word over and over from when it says it started
// until the host says stop: a kernel still writing while other streams act.
void write_until_stopped(void** params, const Thread& t) {
  if (!t.is_first_of_block()) return;
  volatile u32* out = param<u32*>(params, 0);
  auto* started = param<std::atomic<u32>*>(params, 1);
  auto* stop = param<std::atomic<u32>*>(params, 2);
  *out = 1;
  started->store(1, std::memory_order_release);
  do {
    *out = *out + 1;
    std::this_thread::yield();
  } while (stop->load(std::memory_order_acquire) == 0);
}

constexpr u32 kPointer = sizeof(void*);
constexpr u32 kFinalizeSizes[] = {kPointer, kPointer, kPointer};
constexpr u32 kFillSizes[] = {4, 4, kPointer};
constexpr u32 kSleepSizes[] = {4};
constexpr u32 kAssertSizes[] = {4};
constexpr u32 kDivideSizes[] = {4, 4, kPointer};
constexpr u32 kAddOneSizes[] = {4, kPointer};
constexpr u32 kWriteUntilSizes[] = {kPointer, kPointer, kPointer};

const SubstituteKernel kKernels[] = {
    {"finalize_kernel", run_block<finalize_kernel>, 3, kFinalizeSizes},
    {"empty_kernel", run_block<empty_kernel>, 0, nullptr},
    {"fill_u32", run_block<fill_u32>, 3, kFillSizes},
    {"sleep_ms", run_block<sleep_ms>, 1, kSleepSizes},
    {"trap_kernel", run_block<trap_kernel>, 0, nullptr},
    {"assert_nonzero", run_block<assert_nonzero>, 1, kAssertSizes},
    {"divide_u32", run_block<divide_u32>, 3, kDivideSizes},
    {"add_one_f32", run_block<add_one_f32>, 2, kAddOneSizes},
    {"write_until_stopped", run_block<write_until_stopped>, 3, kWriteUntilSizes},
};

const SubstituteGlobal kGlobals[] = {
    {"fuel_budget", &fuel_budget, sizeof fuel_budget},
};

const SubstituteKernelImage kImage = {
    SUBSTITUTE_KERNEL_IMAGE_ABI, sizeof kKernels / sizeof kKernels[0], kKernels,
    sizeof kGlobals / sizeof kGlobals[0], kGlobals,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SubstituteKernelImage* substitute_kernel_image(void) {
  return &kImage;
}
