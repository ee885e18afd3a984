// Knobs of the tests' fake driver: every entry point returns the code set
// here and notes its name; a few fill out-values from what is set here.
#pragma once

#include <cstddef>

#include "nuvex/driver/types.hpp"

extern "C" {
void fake_driver_set_result(CUresult status);
// Name of the last entry point called, or "" after fake_driver_reset().
const char* fake_driver_last_call();
// Arguments of the last call of an entry point that records them, as u64.
const unsigned long long* fake_driver_last_args();
void fake_driver_reset();
// What cuGetErrorName/cuGetErrorString answer: `status`, with *pStr = text.
void fake_driver_set_text(const char* text, CUresult status);
// The bytes cuDeviceGetName copies (at most `len` of them).
void fake_driver_set_device_name(const char* bytes, std::size_t size);
void fake_driver_set_current_context(CUcontext context);
}
