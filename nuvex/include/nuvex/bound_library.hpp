// Declares a CUDA library that this layer finds and binds at run time, from
// one X-macro list of its entry points, X(name, return type, (parameters)),
// sorted by name in byte order. Inside the library's own namespace,
//
//   NUVEX_BOUND_LIBRARY_DECLARE(LIST, expected_count)
//
// declares `Lib` (the opened library's handle, then one function pointer per
// entry in list order), `entry_count` (checked against expected_count),
// `entry_names`, `from_library(handle)`, `culib()` and one access function per
// entry with the library's own name and signature. An access function binds
// the library on first use and panics rather than call a null entry. The
// definitions come from NUVEX_BOUND_LIBRARY_DEFINE (bound_library_definition.hpp)
// in the library's one source file.
#pragma once

#include <cstddef>

#define NUVEX_DETAIL_LIB_MEMBER(name, ret, params) ret(*name) params;
#define NUVEX_DETAIL_COUNT_ENTRY(name, ret, params) +1
#define NUVEX_DETAIL_ENTRY_INDEX(name, ret, params) name,
#define NUVEX_DETAIL_ACCESS_FUNCTION(name, ret, params) \
  inline constexpr ret(&name) params = detail::Access<detail::entry_index::name, ret params>::call;

#define NUVEX_BOUND_LIBRARY_DECLARE(LIST, expected_count)                                           \
  struct Lib {                                                                                      \
    void* handle; /* the opened library; never closed once bound */                                 \
    LIST(NUVEX_DETAIL_LIB_MEMBER)                                                                   \
  };                                                                                                \
  inline constexpr std::size_t entry_count = 0 LIST(NUVEX_DETAIL_COUNT_ENTRY);                      \
  static_assert(entry_count == (expected_count), "the entry list binds a fixed number of entries"); \
  static_assert(sizeof(Lib) == sizeof(void*) * (entry_count + 1));                                  \
  /* The entry names in table order, for checks and reports. */                                     \
  extern const char* const entry_names[entry_count];                                                \
  /* Binds every entry from an opened library; a missing symbol panics */                           \
  /* "Expected symbol in library: <loader message>", one with a null value stays null. */           \
  Lib from_library(void* handle);                                                                   \
  /* The table, searching for and binding the library on first use; a panic */                      \
  /* leaves nothing bound, so the next call searches again. */                                      \
  const Lib& culib();                                                                               \
  namespace detail {                                                                                \
  namespace entry_index {                                                                           \
  enum : std::size_t { LIST(NUVEX_DETAIL_ENTRY_INDEX) };                                            \
  }                                                                                                 \
  /* Defined out of line in the library's source file, so never compiled into metered code. */      \
  template <std::size_t Index, class Signature>                                                     \
  struct Access;                                                                                    \
  template <std::size_t Index, class R, class... Args>                                              \
  struct Access<Index, R(Args...)> {                                                                \
    static R call(Args... args);                                                                    \
  };                                                                                                \
  }                                                                                                 \
  LIST(NUVEX_DETAIL_ACCESS_FUNCTION)
