// Knobs of the tests' fake cuBLAS, which answers as cuBLASLt too: every
// entry point succeeds unless told to fail and notes its name; the few the
// owning layer uses record their arguments.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void fake_cublas_reset();
// From now on `entry` returns `status` (0 again: succeeds).
void fake_cublas_fail(const char* entry, int status);
std::size_t fake_cublas_call_count(const char* entry);
// Arguments of the last call of an entry point that records them, as u64
// (floats by value), in parameter order.
const std::uint64_t* fake_cublas_last_args(const char* entry);
}
