// The PTX kernels of the memory, thread and fault tests, by name, and every
// valid text of the tests for the ptxas check.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ptx_test {

extern const char* const memory_kernels;     // spaces, vectors, variables, calls, atomics
extern const char* const barrier_kernels;    // bar.sync with static and dynamic shared memory
extern const char* const fault_kernels;      // misaligned and out-of-range accesses, trap, deadlock

// (name, text) of every PTX text the tests run that must be valid PTX.
std::vector<std::pair<std::string, std::string>> valid_test_texts();

}  // namespace ptx_test
