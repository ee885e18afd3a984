#include "launch_limits.hpp"

#include <algorithm>

#include "result_codes.hpp"

namespace subdrv {
namespace {

// The CUdevice_attribute values read here.
enum Attribute : size_t {
  kMaxThreadsPerBlock = 1,
  kMaxBlockDimX = 2,  // y and z follow
  kMaxGridDimX = 5,   // y and z follow
  kSharedPerBlock = 8,
  kRegistersPerBlock = 12,
  kThreadsPerMultiprocessor = 39,
  kSharedPerMultiprocessor = 81,
  kRegistersPerMultiprocessor = 82,
  kSharedPerBlockOptIn = 97,
  kBlocksPerMultiprocessor = 106,
};

// An attribute as a limit: a negative setting allows nothing.
uint64_t limit(const Device& device, size_t attribute) {
  // Clamped before the cast: -1 cast directly would become 2^64 - 1, a limit that nothing exceeds.
  return static_cast<uint64_t>(std::max(device.attributes[attribute], 0));
}

constexpr uint64_t kWarpSize = 32;

}  // namespace

// Registers can be the tighter bound: 16384 of them at 32 per thread allow 512 threads even where
// the thread attribute says 1024.
int max_threads_per_block(const Device& device) {
  return static_cast<int>(std::min(limit(device, kMaxThreadsPerBlock),
                                   limit(device, kRegistersPerBlock) / kRegistersPerThread));
}

int max_dynamic_shared_bytes(const Function& f, const Device& device) {
  if (f.max_dynamic_shared_bytes >= 0) return f.max_dynamic_shared_bytes;
  const uint64_t per_block = limit(device, kSharedPerBlock);
  const uint64_t fixed = f.entry->static_shared_bytes;
  return static_cast<int>(per_block > fixed ? per_block - fixed : 0);
}

bool allows_dynamic_shared_opt_in(const Function& f, const Device& device, int bytes) {
  return bytes >= 0 &&
         static_cast<uint64_t>(bytes) + f.entry->static_shared_bytes <= limit(device, kSharedPerBlockOptIn);
}

int check_launch_shape(const Function& f, const Device& device, const LaunchShape& shape) {
  uint64_t threads = 1;
  for (size_t axis = 0; axis < 3; ++axis) {
    if (shape.grid[axis] == 0 || shape.block[axis] == 0) return kInvalidValue;
    if (shape.block[axis] > limit(device, kMaxBlockDimX + axis)) return kInvalidValue;
    if (shape.grid[axis] > limit(device, kMaxGridDimX + axis)) return kInvalidValue;
    threads *= shape.block[axis];
  }
  // Compared with the plain thread attribute, not max_threads_per_block(), so that a shortage of
  // registers alone is told apart below as kLaunchOutOfResources.
  if (threads > limit(device, kMaxThreadsPerBlock)) return kInvalidValue;
  if (shape.shared_mem_bytes > static_cast<uint64_t>(max_dynamic_shared_bytes(f, device))) return kInvalidValue;
  if (threads * kRegistersPerThread > limit(device, kRegistersPerBlock)) return kLaunchOutOfResources;
  return kSuccess;
}

int blocks_per_multiprocessor(const Device& device, int block_size, size_t dynamic_shared) {
  if (block_size <= 0 || block_size > max_threads_per_block(device)) return 0;
  if (dynamic_shared > limit(device, kSharedPerBlockOptIn)) return 0;
  // Threads and registers are handed out by whole warps.
  const uint64_t threads = (static_cast<uint64_t>(block_size) + kWarpSize - 1) / kWarpSize * kWarpSize;
  // A block of 33 threads counts as 64, so 2048 threads per multiprocessor hold 32 such blocks,
  // not 62; the scarcest resource decides.
  uint64_t blocks = std::min({limit(device, kBlocksPerMultiprocessor), limit(device, kThreadsPerMultiprocessor) / threads,
                              limit(device, kRegistersPerMultiprocessor) / (threads * kRegistersPerThread)});
  // Blocks without dynamic shared memory skip this bound, which also keeps the division from a
  // zero divisor.
  if (dynamic_shared > 0) blocks = std::min<uint64_t>(blocks, limit(device, kSharedPerMultiprocessor) / dynamic_shared);
  return static_cast<int>(blocks);
}

size_t shared_bytes_per_block(const Device& device, int blocks) {
  if (blocks <= 0) return 0;
  return std::min(limit(device, kSharedPerBlockOptIn), limit(device, kSharedPerMultiprocessor) / blocks);
}

}  // namespace subdrv
