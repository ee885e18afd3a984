// Knobs of the tests' fake CUDA runtime: every entry point succeeds and notes
// its name; cudaRuntimeGetVersion reports what is set here, and
// cudaPointerGetAttributes fills CUDA 12's 24-byte struct.
#pragma once

#include <cstddef>

extern "C" {
// cudaRuntimeGetVersion's answer, 1000 * major + 10 * minor (12080 until set).
void fake_cudart_set_version(int version);
std::size_t fake_cudart_call_count(const char* entry);
}
