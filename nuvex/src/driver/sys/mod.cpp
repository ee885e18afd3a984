// The driver's entry table and its once-cell, and the access functions'
// definitions, all generated from driver_entry_points.def.
#include <array>
#include <string>
#include <string_view>

#include "lib.hpp"
#include "nuvex/driver/sys.hpp"
#include "runtime/panic.hpp"

namespace nuvex::sys {
namespace {

constexpr std::array<std::string_view, 2> driver_base_names{"cuda", "nvcuda"};

constinit lib::OnceCell<Lib> driver_cell;

[[gnu::noinline]] const Lib& bind_driver() {
  return driver_cell.get_or_init([] {
    lib::OpenedLibrary opened = lib::open_first_candidate(driver_base_names);
    Lib bound = from_library(opened.get());
    opened.release();  // bound for good: the driver stays loaded
    return bound;
  });
}

// A library may export an entry point with a null address; calling it would
// jump to 0, so the call panics instead.
[[noreturn, gnu::noinline, gnu::cold]] void panic_null_entry(std::size_t index) {
  rt::panic(std::string("Driver entry point ") + driver_entry_names[index] +
            " is exported with a null address by the loaded library");
}

template <std::size_t Index>
struct EntryMember;
#define NUVEX_DRIVER_ENTRY(name, ret, params)          \
  template <>                                          \
  struct EntryMember<detail::entry_index::name> {      \
    static constexpr auto member = &Lib::name;         \
  };
#include "nuvex/driver/driver_entry_points.def"
#undef NUVEX_DRIVER_ENTRY

}  // namespace

const char* const driver_entry_names[driver_entry_count] = {
#define NUVEX_DRIVER_ENTRY(name, ret, params) #name,
#include "nuvex/driver/driver_entry_points.def"
#undef NUVEX_DRIVER_ENTRY
};

Lib from_library(void* handle) {
  Lib lib{};
  lib.handle = handle;
#define NUVEX_DRIVER_ENTRY(name, ret, params) \
  lib.name = reinterpret_cast<decltype(lib.name)>(lib::bind_symbol(handle, #name));
#include "nuvex/driver/driver_entry_points.def"
#undef NUVEX_DRIVER_ENTRY
  return lib;
}

const Lib& culib() {
  if (const Lib* bound = driver_cell.get()) [[likely]] {
    return *bound;
  }
  return bind_driver();
}

namespace detail {

template <std::size_t Index, class R, class... Args>
R Access<Index, R(Args...)>::call(Args... args) {
  const auto entry = culib().*EntryMember<Index>::member;
  if (entry == nullptr) [[unlikely]] {
    panic_null_entry(Index);
  }
  return entry(args...);
}

#define NUVEX_DRIVER_ENTRY(name, ret, params) template struct Access<entry_index::name, ret params>;
#include "nuvex/driver/driver_entry_points.def"
#undef NUVEX_DRIVER_ENTRY

}  // namespace detail
}  // namespace nuvex::sys
