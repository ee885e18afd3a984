// The definitions behind NUVEX_BOUND_LIBRARY_DECLARE, for the one source file
// of each bound library. Inside the same namespace as the declaration,
//
//   NUVEX_BOUND_LIBRARY_DEFINE(LIST, "library label", "base name", ...)
//
// defines the once-cell, the search over the base names' candidates
// (lib.hpp), from_library, culib, entry_names and the access functions, and
// checks at compile time that LIST is sorted.
//
//   NUVEX_BOUND_LIBRARY_DEFINE_WITH_PRELUDE(LIST, "label", prelude, "base name", ...)
//
// does the same, but every access function first calls
// prelude<entry_index::name>(args...), before the library is even bound (a
// library whose calls are charged charges here, whether the call then
// succeeds or not).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "lib.hpp"
#include "nuvex/bound_library.hpp"

namespace nuvex::lib {

// Searches for the library and binds it inside its cell, once.
template <class Lib>
const Lib& bind_once(OnceCell<Lib>& cell, std::span<const std::string_view> base_names,
                     Lib (*bind)(void* handle)) {
  return cell.get_or_init([&] {
    OpenedLibrary opened = open_first_candidate(base_names);
    Lib bound = bind(opened.get());
    opened.release();  // bound for good: the library stays loaded
    return bound;
  });
}

// A library may export an entry point with a null address; calling it would
// jump to 0, so the call panics "<label> entry point <name> is exported with
// a null address by the loaded library" instead.
[[noreturn, gnu::cold]] void panic_null_entry(std::string_view library_label, const char* entry_name);

// The prelude of a library whose access functions do nothing first.
template <std::size_t Index, class... Args>
inline void no_prelude(const Args&...) {}

}  // namespace nuvex::lib

#define NUVEX_DETAIL_ENTRY_NAME(name, ret, params) #name,
#define NUVEX_DETAIL_BIND_ENTRY(name, ret, params) \
  lib.name = reinterpret_cast<decltype(lib.name)>(::nuvex::lib::bind_symbol(handle, #name));
#define NUVEX_DETAIL_ENTRY_MEMBER(name, ret, params) \
  template <>                                        \
  struct EntryMember<detail::entry_index::name> {    \
    static constexpr auto member = &Lib::name;       \
  };
#define NUVEX_DETAIL_INSTANTIATE_ACCESS(name, ret, params) template struct Access<entry_index::name, ret params>;

#define NUVEX_BOUND_LIBRARY_DEFINE(LIST, library_label, ...) \
  NUVEX_BOUND_LIBRARY_DEFINE_WITH_PRELUDE(LIST, library_label, ::nuvex::lib::no_prelude, __VA_ARGS__)

#define NUVEX_BOUND_LIBRARY_DEFINE_WITH_PRELUDE(LIST, library_label, prelude, ...)                       \
  namespace {                                                                                            \
  constexpr std::string_view bound_library_label = library_label;                                        \
  constexpr auto bound_library_base_names = std::to_array<std::string_view>({__VA_ARGS__});              \
  constexpr std::string_view listed_names[] = {LIST(NUVEX_DETAIL_ENTRY_NAME)};                           \
  static_assert(std::ranges::is_sorted(listed_names), "entries are listed in byte order of their names"); \
  constinit ::nuvex::lib::OnceCell<Lib> bound_library_cell;                                              \
  [[gnu::noinline]] const Lib& bind_library() {                                                          \
    return ::nuvex::lib::bind_once(bound_library_cell, bound_library_base_names, from_library);          \
  }                                                                                                      \
  template <std::size_t Index>                                                                           \
  struct EntryMember;                                                                                    \
  LIST(NUVEX_DETAIL_ENTRY_MEMBER)                                                                        \
  }                                                                                                      \
  const char* const entry_names[entry_count] = {LIST(NUVEX_DETAIL_ENTRY_NAME)};                          \
  Lib from_library(void* handle) {                                                                       \
    Lib lib{};                                                                                           \
    lib.handle = handle;                                                                                 \
    LIST(NUVEX_DETAIL_BIND_ENTRY)                                                                        \
    return lib;                                                                                          \
  }                                                                                                      \
  const Lib& culib() {                                                                                   \
    if (const Lib* bound = bound_library_cell.get()) [[likely]] {                                        \
      return *bound;                                                                                     \
    }                                                                                                    \
    return bind_library();                                                                               \
  }                                                                                                      \
  namespace detail {                                                                                     \
  template <std::size_t Index, class R, class... Args>                                                   \
  R Access<Index, R(Args...)>::call(Args... args) {                                                      \
    prelude<Index>(args...);                                                                             \
    const auto entry = culib().*EntryMember<Index>::member;                                              \
    if (entry == nullptr) [[unlikely]] {                                                                 \
      ::nuvex::lib::panic_null_entry(bound_library_label, entry_names[Index]);                           \
    }                                                                                                    \
    return entry(args...);                                                                               \
  }                                                                                                      \
  LIST(NUVEX_DETAIL_INSTANTIATE_ACCESS)                                                                  \
  }
