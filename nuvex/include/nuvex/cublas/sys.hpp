// The bound cuBLAS library (base name "cublas"): `Lib`, `culib()`,
// `entry_names` and one access function per entry of cublas_entry_points.def
// with cuBLAS's own name and signature (nuvex::cublas::sys::cublasSgemm_v2).
// Access functions return cuBLAS's status unchanged; result.hpp turns it into
// a CublasResult.
//
// Every access function charges the GPU-layer counters first, before the
// library is even looked for and whether or not the call then succeeds: fuel
// 5 (cublasSgemm_v2: 5 * m * n * k on the sign-extended sizes, wrapping) and
// the entry point's signature constant, the FNV-1a hash of its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nuvex/bound_library.hpp"
#include "nuvex/cublas/cublas_entry_points.def"
#include "nuvex/cublas/types.hpp"

namespace nuvex::cublas::sys {

NUVEX_BOUND_LIBRARY_DECLARE(NUVEX_CUBLAS_ENTRY_POINTS, 505)

// The signature constant of an entry point: fixed by its name, so every
// wrapper that reaches the entry point mixes the same value.
consteval std::uint64_t entry_signature(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

inline constexpr std::uint64_t call_fuel = 5;

// cublasGetProperty straight through the table, charging nothing: the
// layer's version report is its own bookkeeping, and charging it would
// change what the host meters. Binds cuBLAS on first use; panics on a null
// entry like an access function.
cublasStatus_t uncharged_get_property(libraryPropertyType type, int* value);

// 5 * m * n * k in 64-bit wrapping arithmetic on the sign-extended sizes.
constexpr std::uint64_t sgemm_fuel(int m, int n, int k) noexcept {
  const auto wide = [](int size) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(size)); };
  return wide(m) * wide(n) * wide(k) * call_fuel;
}

}  // namespace nuvex::cublas::sys
