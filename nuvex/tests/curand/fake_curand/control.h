// Knobs of the tests' fake cuRAND: every entry point succeeds unless told to
// fail; the fills note what they were handed and where in the substitute
// driver's call log, and with which context current, they were called.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct FakeCurandFill {
  const char* entry;           // null before any fill
  std::uint64_t output;        // the device address handed over
  std::size_t count;
  std::uint64_t stream;        // the generator's stream then
  std::uint64_t context;       // the context current on the calling thread
  std::size_t driver_log_mark; // the driver's call-log size at the call
};

void fake_curand_reset();
// From now on `entry` returns `status` (0 again: succeeds).
void fake_curand_fail(const char* entry, int status);
std::size_t fake_curand_call_count(const char* entry);
FakeCurandFill fake_curand_last_fill();
}
