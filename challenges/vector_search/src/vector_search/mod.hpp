// What the challenge's GPU code shares: the Challenge, and the step that turns
// a failed GPU-layer call into the operation's error, unchanged.
#pragma once

#include <expected>
#include <utility>

#include "nuvex/driver/error.hpp"
#include "errors/error.hpp"
#include "vector_search/challenge.hpp"

namespace vector_search::detail {

inline rt::Error driver_failure(nuvex::DriverError error) { return rt::Error::wrapping(error); }

}  // namespace vector_search::detail

// `auto name = value of expr`, or return the driver error it failed with.
#define VS_TRY(name, expr)                                                        \
  auto name##_or_error = (expr);                                                  \
  if (!name##_or_error)                                                           \
    return std::unexpected(::vector_search::detail::driver_failure(name##_or_error.error())); \
  auto name = std::move(*name##_or_error)

// Return the driver error of `expr`, if it failed.
#define VS_CHECK(expr)                                                                 \
  do {                                                                                 \
    if (auto vs_checked = (expr); !vs_checked)                                         \
      return std::unexpected(::vector_search::detail::driver_failure(vs_checked.error())); \
  } while (false)
