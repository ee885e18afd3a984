// PROVISIONAL: cuBLAS table, once-cell and access functions.
#include <array>
#include <string>
#include <string_view>

#include "lib.hpp"
#include "nuvex/cublaslt/sys.hpp"
#include "runtime/panic.hpp"

namespace nuvex::cublaslt::sys {
namespace {

constexpr std::array<std::string_view, 1> cublaslt_base_names{"cublasLt"};
// Constant-initialised, so culib can be called during static initialisation.
constinit lib::OnceCell<Lib> cublaslt_cell;

// Runs when culib finds the cell empty; get_or_init stores the finished table for later calls.
[[gnu::noinline]] const Lib& bind_cublaslt() {
  return cublaslt_cell.get_or_init([] {
    lib::OpenedLibrary opened = lib::open_first_candidate(cublaslt_base_names);
    Lib bound = from_library(opened.get());
    // The bound table still uses the handle, so opened lets go of it only after the lookups are
    // done.
    opened.release();
    return bound;
  });
}

[[noreturn, gnu::noinline, gnu::cold]] void panic_null_entry(std::size_t index) {
  rt::panic(std::string("cuBLASLt entry point ") + cublaslt_entry_names[index] +
            " is exported with a null address by the loaded library");
}

// Ties each entry index to its function pointer member in Lib, so call can select it at compile
// time.
template <std::size_t Index>
struct EntryMember;
#define NUVEX_CUBLASLT_ENTRY(name, ret, params)     \
  template <>                                     \
  struct EntryMember<detail::entry_index::name> { \
    static constexpr auto member = &Lib::name;    \
    static constexpr std::string_view entry_name = #name; \
  };
#include "cublaslt_entry_points.def"
#undef NUVEX_CUBLASLT_ENTRY

}  // namespace

// panic_null_entry reads this by entry index, so names and indices must keep the same order.
const char* const cublaslt_entry_names[cublaslt_entry_count] = {
#define NUVEX_CUBLASLT_ENTRY(name, ret, params) #name,
#include "cublaslt_entry_points.def"
#undef NUVEX_CUBLASLT_ENTRY
};

Lib from_library(void* handle) {
  Lib lib{};
  lib.handle = handle;
// The macro expands to one assignment per listed entry, so adding an entry to the list also binds
// it here.
#define NUVEX_CUBLASLT_ENTRY(name, ret, params) \
  lib.name = reinterpret_cast<decltype(lib.name)>(lib::bind_symbol(handle, #name));
#include "cublaslt_entry_points.def"
#undef NUVEX_CUBLASLT_ENTRY
  return lib;
}

// Returns the table without entering the initialiser once the cell is filled.
const Lib& culib() {
  if (const Lib* bound = cublaslt_cell.get()) [[likely]] {
    return *bound;
  }
  return bind_cublaslt();
}

namespace detail {

// Unlike the cuBLAS version, this charges nothing: it binds the library if needed, checks the
// pointer and forwards the arguments.
template <std::size_t Index, class R, class... Args>
R Access<Index, R(Args...)>::call(Args... args) {
  const auto entry = culib().*EntryMember<Index>::member;
  if (entry == nullptr) [[unlikely]] {
    panic_null_entry(Index);
  }
  return entry(args...);
}

// Emits call for each entry, since its body is visible only in this source file.
#define NUVEX_CUBLASLT_ENTRY(name, ret, params) template struct Access<entry_index::name, ret params>;
#include "cublaslt_entry_points.def"
#undef NUVEX_CUBLASLT_ENTRY

}  // namespace detail
}  // namespace nuvex::cublaslt::sys
