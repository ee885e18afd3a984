// The bound CUDA driver: `Lib`, its table of entry points (alphabetical, one
// function pointer per entry of driver_entry_points.def), `culib()`, which
// finds and binds the driver on first use, and one access function per entry
// point with the driver's own name and signature (nuvex::sys::cuInit(0)).
// Access functions return the driver's code unchanged (result.hpp turns codes
// into DriverResult values); one whose entry is null panics rather than call it.
#pragma once

#include <cstddef>

#include "nuvex/driver/types.hpp"

namespace nuvex::sys {

struct Lib {
  void* handle;  // the opened library; never closed once bound
#define NUVEX_DRIVER_ENTRY(name, ret, params) ret(*name) params;
#include "nuvex/driver/driver_entry_points.def"
#undef NUVEX_DRIVER_ENTRY
};

inline constexpr std::size_t driver_entry_count = (sizeof(Lib) - sizeof(void*)) / sizeof(void (*)());
static_assert(driver_entry_count == 437, "the driver table binds exactly 437 entry points");

// The entry names in table order, for checks and reports.
extern const char* const driver_entry_names[driver_entry_count];

// Binds every entry point from an opened library: a symbol the library does
// not export panics "Expected symbol in library: <loader message>"; a symbol
// that exists with a null value becomes a null entry.
Lib from_library(void* handle);

// The driver's table, searching for and binding the library on first use.
// Safe against concurrent first calls; a panic leaves nothing bound and the
// next call searches again.
const Lib& culib();

namespace detail {
namespace entry_index {
enum : std::size_t {
#define NUVEX_DRIVER_ENTRY(name, ret, params) name,
#include "nuvex/driver/driver_entry_points.def"
#undef NUVEX_DRIVER_ENTRY
};
}  // namespace entry_index

// Defined (out of line, so never compiled into metered code) in sys/mod.cpp.
template <std::size_t Index, class Signature>
struct Access;
template <std::size_t Index, class R, class... Args>
struct Access<Index, R(Args...)> {
  static R call(Args... args);
};
}  // namespace detail

// The access functions: references to functions of the driver's signature.
#define NUVEX_DRIVER_ENTRY(name, ret, params) \
  inline constexpr ret(&name) params = detail::Access<detail::entry_index::name, ret params>::call;
#include "nuvex/driver/driver_entry_points.def"
#undef NUVEX_DRIVER_ENTRY

}  // namespace nuvex::sys
