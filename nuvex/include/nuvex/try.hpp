// Early return for std::expected results, for every floor of the layer:
//
//   NUVEX_RETURN_IF_ERROR(step);     runs a step; on failure returns its error
//   auto value = NUVEX_TRY(step);    the same, and yields the step's value
//
// The error is returned as std::unexpected, so it converts into the
// enclosing function's error type (a DriverError into a variant holding one).
// NUVEX_TRY is a GNU statement expression (clang and GCC).
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

namespace nuvex::detail {

// The value of a successful result, moved out; nothing for a void result.
template <class Result, class Value = typename Result::value_type>
Value take_value(Result&& result) {
  if constexpr (!std::is_void_v<Value>) return std::move(*result);
}

}  // namespace nuvex::detail

#define NUVEX_RETURN_IF_ERROR(step)                                  \
  do {                                                               \
    if (auto nuvex_step_outcome = (step); !nuvex_step_outcome) {     \
      return std::unexpected(std::move(nuvex_step_outcome).error()); \
    }                                                                \
  } while (false)

#define NUVEX_TRY(step)                                                               \
  __extension__({                                                                     \
    auto nuvex_try_outcome = (step);                                                  \
    if (!nuvex_try_outcome) return std::unexpected(std::move(nuvex_try_outcome).error()); \
    ::nuvex::detail::take_value(std::move(nuvex_try_outcome));                        \
  })
