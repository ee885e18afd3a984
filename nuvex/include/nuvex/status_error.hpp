// A status code of a bound CUDA library other than success, as an error
// value: the code, its symbolic name, a description and the one-line text
// form TypeName(SYMBOL, "description"). A library supplies one Traits type:
//
//   using Code = <the library's status enumeration>;
//   static constexpr Code success = ...;
//   static constexpr std::string_view type_name = "NvrtcError";
//   static constexpr std::string_view code_type_name = "nvrtcResult";
//   static std::string_view symbol(Code);   // empty when not a member
//   static std::string description(Code);   // never fails
//
// A code that is no member of the enumeration is named code_type_name(<decimal>).
// The text operations are defined in status_error_definition.hpp and made
// once, in the library's own source (template struct StatusError<Traits>;),
// so that code which only reports an error never compiles them itself.
#pragma once

#include <expected>
#include <string>

#include "nuvex/optional_owner.hpp"

namespace nuvex {

template <class Traits>
struct StatusError {
  using Code = typename Traits::Code;
  // Owning values come back here too: none may sit in a holder that ends
  // the process when its release panics.
  template <class T>
    requires HeldSafely<T>
  using Result = std::expected<T, StatusError>;

  Code code;

  // Success, or the error holding the status: the one way a wrapper turns a
  // library's status into a result.
  static Result<void> check(Code status) {
    if (status == Traits::success) return {};
    return std::unexpected(StatusError{status});
  }
  // The value is taken by reference, so a wrapper may name the out-value
  // beside the call that fills it: it is read only once the call is done.
  template <class T>
  static Result<T> check(Code status, const T& value) {
    if (status == Traits::success) return value;
    return std::unexpected(StatusError{status});
  }

  std::string symbol() const;
  std::string description() const;
  std::string to_string() const;

  friend bool operator==(StatusError, StatusError) = default;
};

}  // namespace nuvex
