// The bound cuBLAS library: `Lib` (the handle and one entry per line of
// cublas_entry_points.def, alphabetical), `culib()`, which finds ("cublas")
// and binds it on first use, and one access function per entry point with
// cuBLAS's own name and signature (nuvex::cublas::sys::cublasSgemm_v2(...)).
//
// Every access function first charges the GPU-layer counters, before the
// library is even looked for and whether or not the call then succeeds:
// fuel 5 (cublasSgemm_v2: 5 * m * n * k, sign-extended, wrapping) and the
// entry point's signature constant, the FNV-1a hash of its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nuvex/cublas/types.hpp"

namespace nuvex::cublas::sys {

struct Lib {
  void* handle;  // the opened library; never closed once bound
#define NUVEX_CUBLAS_ENTRY(name, ret, params) ret(*name) params;
#include "../../../src/cublas/sys/cublas_entry_points.def"
#undef NUVEX_CUBLAS_ENTRY
};

inline constexpr std::size_t cublas_entry_count = (sizeof(Lib) - sizeof(void*)) / sizeof(void (*)());
static_assert(cublas_entry_count == 505, "the cuBLAS table binds exactly 505 entry points");

extern const char* const cublas_entry_names[cublas_entry_count];

Lib from_library(void* handle);
const Lib& culib();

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

// 5 * m * n * k in 64-bit wrapping arithmetic on the sign-extended sizes.
constexpr std::uint64_t sgemm_fuel(int m, int n, int k) noexcept {
  const auto wide = [](int size) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(size)); };
  return wide(m) * wide(n) * wide(k) * call_fuel;
}

namespace detail {
namespace entry_index {
enum : std::size_t {
#define NUVEX_CUBLAS_ENTRY(name, ret, params) name,
#include "../../../src/cublas/sys/cublas_entry_points.def"
#undef NUVEX_CUBLAS_ENTRY
};
}  // namespace entry_index

template <std::size_t Index, class Signature>
struct Access;
template <std::size_t Index, class R, class... Args>
struct Access<Index, R(Args...)> {
  static R call(Args... args);
};
}  // namespace detail

#define NUVEX_CUBLAS_ENTRY(name, ret, params) \
  inline constexpr ret(&name) params = detail::Access<detail::entry_index::name, ret params>::call;
#include "../../../src/cublas/sys/cublas_entry_points.def"
#undef NUVEX_CUBLAS_ENTRY

}  // namespace nuvex::cublas::sys
