// PROVISIONAL: cuBLAS table, once-cell and access functions.
#include <array>
#include <string>
#include <string_view>

#include "lib.hpp"
#include "nuvex/cublas/sys.hpp"
#include "nuvex/driver/rtsig.hpp"
#include "runtime/panic.hpp"

namespace nuvex::cublas::sys {
namespace {

constexpr std::array<std::string_view, 1> cublas_base_names{"cublas"};
// Constant-initialised, so the cell is usable even from another file's static initialisers.
constinit lib::OnceCell<Lib> cublas_cell;

// Slow path of culib, kept out of line; the cell runs the lambda to open the library and fill the
// table.
[[gnu::noinline]] const Lib& bind_cublas() {
  return cublas_cell.get_or_init([] {
    lib::OpenedLibrary opened = lib::open_first_candidate(cublas_base_names);
    Lib bound = from_library(opened.get());
    // The table keeps the handle and addresses inside the library, so opened gives up the handle
    // once the table is complete.
    opened.release();
    return bound;
  });
}

[[noreturn, gnu::noinline, gnu::cold]] void panic_null_entry(std::size_t index) {
  rt::panic(std::string("cuBLAS entry point ") + cublas_entry_names[index] +
            " is exported with a null address by the loaded library");
}

// Maps an entry index to its Lib member and name, which lets one call template serve the whole
// table.
template <std::size_t Index>
struct EntryMember;
#define NUVEX_CUBLAS_ENTRY(name, ret, params)     \
  template <>                                     \
  struct EntryMember<detail::entry_index::name> { \
    static constexpr auto member = &Lib::name;    \
    static constexpr std::string_view entry_name = #name; \
  };
#include "cublas_entry_points.def"
#undef NUVEX_CUBLAS_ENTRY

// Charges sgemm by its dimensions and other entries a flat call_fuel.
template <std::size_t Index, class... Args>
std::uint64_t fuel_of(Args... args) {
  if constexpr (Index == detail::entry_index::cublasSgemm_v2) {
    return [](cublasHandle_t, cublasOperation_t, cublasOperation_t, int m, int n, int k, auto...) {
      return sgemm_fuel(m, n, k);
    }(args...);
  } else {
    return call_fuel;
  }
}

}  // namespace

// Indexed by entry index, so the order must match detail::entry_index.
const char* const cublas_entry_names[cublas_entry_count] = {
#define NUVEX_CUBLAS_ENTRY(name, ret, params) #name,
#include "cublas_entry_points.def"
#undef NUVEX_CUBLAS_ENTRY
};

Lib from_library(void* handle) {
  Lib lib{};
  lib.handle = handle;
// Each symbol is looked up by its exact entry name and cast to the type of the member with that
// name.
#define NUVEX_CUBLAS_ENTRY(name, ret, params) \
  lib.name = reinterpret_cast<decltype(lib.name)>(lib::bind_symbol(handle, #name));
#include "cublas_entry_points.def"
#undef NUVEX_CUBLAS_ENTRY
  return lib;
}

const Lib& culib() {
  if (const Lib* bound = cublas_cell.get()) [[likely]] {
    return *bound;
  }
  return bind_cublas();
}

namespace detail {

// Charges first, then binds, so the charge is made even if loading the library or finding the
// entry fails. The signature is computed at compile time from the entry's name.
template <std::size_t Index, class R, class... Args>
R Access<Index, R(Args...)>::call(Args... args) {
  static constexpr std::uint64_t signature = entry_signature(EntryMember<Index>::entry_name);
  rtsig::charge(fuel_of<Index>(args...), signature);
  const auto entry = culib().*EntryMember<Index>::member;
  // Tested on each call, so a null entry panics with its name only when it is used, not when the
  // library is bound.
  if (entry == nullptr) [[unlikely]] {
    panic_null_entry(Index);
  }
  return entry(args...);
}

// The body of call is defined in this source file, so each entry is instantiated here for other
// files to link against.
#define NUVEX_CUBLAS_ENTRY(name, ret, params) template struct Access<entry_index::name, ret params>;
#include "cublas_entry_points.def"
#undef NUVEX_CUBLAS_ENTRY

}  // namespace detail
}  // namespace nuvex::cublas::sys
