// What a device's attributes in force (settable through the control
// interface) allow a launch: its shape, dynamic shared memory and registers,
// and the occupancy answers that follow from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state.hpp"

namespace subdrv {

// Every kernel of a CPU image counts as using this many registers per thread.
constexpr int kRegistersPerThread = 32;

// Threads per block a function may be launched with on `device`.
int max_threads_per_block(const Device& device);
// Dynamic shared memory per block `f` may use on `device`: what it opted in
// to (cuFuncSetAttribute), else the device's shared memory per block less
// the kernel's static shared memory.
int max_dynamic_shared_bytes(const Function& f, const Device& device);
// Whether `f` may opt in to `bytes` of dynamic shared memory: with its static
// shared memory, no more than the device's opt-in limit.
bool allows_dynamic_shared_opt_in(const Function& f, const Device& device, int bytes);

struct LaunchShape {
  uint32_t grid[3];
  uint32_t block[3];
  uint32_t shared_mem_bytes;
};
// kSuccess, kInvalidValue for a shape beyond the device's limits, or
// kLaunchOutOfResources when its threads need more registers than a block has.
int check_launch_shape(const Function& f, const Device& device, const LaunchShape& shape);

// Blocks of `block_size` threads with `dynamic_shared` bytes each that fit on
// one multiprocessor of `device`.
int blocks_per_multiprocessor(const Device& device, int block_size, size_t dynamic_shared);
// Dynamic shared memory a block may have when `blocks` blocks share a
// multiprocessor of `device`.
size_t shared_bytes_per_block(const Device& device, int blocks);

}  // namespace subdrv
