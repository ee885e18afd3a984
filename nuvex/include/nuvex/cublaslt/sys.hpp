// The bound cuBLASLt library: `Lib` (the handle and one entry per line of
// cublaslt_entry_points.def, alphabetical), `culib()`, which finds ("cublasLt")
// and binds it on first use, and one access function per entry point with
// cuBLASLt's own name and signature (nuvex::cublaslt::sys::cublasLtMatmul(...)).
// cuBLASLt calls are never charged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nuvex/cublaslt/types.hpp"

namespace nuvex::cublaslt::sys {

struct Lib {
  void* handle;  // the opened library; never closed once bound
#define NUVEX_CUBLASLT_ENTRY(name, ret, params) ret(*name) params;
#include "../../../src/cublaslt/sys/cublaslt_entry_points.def"
#undef NUVEX_CUBLASLT_ENTRY
};

inline constexpr std::size_t cublaslt_entry_count = (sizeof(Lib) - sizeof(void*)) / sizeof(void (*)());
static_assert(cublaslt_entry_count == 44, "the cuBLASLt table binds exactly 44 entry points");

extern const char* const cublaslt_entry_names[cublaslt_entry_count];

Lib from_library(void* handle);
const Lib& culib();

namespace detail {
namespace entry_index {
enum : std::size_t {
#define NUVEX_CUBLASLT_ENTRY(name, ret, params) name,
#include "../../../src/cublaslt/sys/cublaslt_entry_points.def"
#undef NUVEX_CUBLASLT_ENTRY
};
}  // namespace entry_index

template <std::size_t Index, class Signature>
struct Access;
template <std::size_t Index, class R, class... Args>
struct Access<Index, R(Args...)> {
  static R call(Args... args);
};
}  // namespace detail

#define NUVEX_CUBLASLT_ENTRY(name, ret, params) \
  inline constexpr ret(&name) params = detail::Access<detail::entry_index::name, ret params>::call;
#include "../../../src/cublaslt/sys/cublaslt_entry_points.def"
#undef NUVEX_CUBLASLT_ENTRY

}  // namespace nuvex::cublaslt::sys
