// The text operations of StatusError, for the one source of each library
// that instantiates them (template struct StatusError<Traits>;), and the
// body of a Traits::symbol over the library's X-macro list of codes,
// X(name, value):
//
//   std::string_view DriverStatus::symbol(Code code) { NUVEX_STATUS_SYMBOL(NUVEX_CU_RESULT_CODES, code); }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "nuvex/status_error.hpp"
#include "nuvex/status_text.hpp"

namespace nuvex {

template <class Traits>
std::string StatusError<Traits>::symbol() const {
  if (std::string_view name = Traits::symbol(code); !name.empty()) return std::string(name);
  using Underlying = std::underlying_type_t<Code>;
  const auto value = static_cast<std::conditional_t<std::is_signed_v<Underlying>, std::int64_t, std::uint64_t>>(
      static_cast<Underlying>(code));
  return std::string(Traits::code_type_name) + "(" + std::to_string(value) + ")";
}

template <class Traits>
std::string StatusError<Traits>::description() const {
  return Traits::description(code);
}

template <class Traits>
std::string StatusError<Traits>::to_string() const {
  return status_text_form(Traits::type_name, symbol(), description());
}

}  // namespace nuvex

#define NUVEX_DETAIL_STATUS_SYMBOL_CASE(name, value) \
  case name: return #name;
#define NUVEX_STATUS_SYMBOL(CODES, code)                  \
  switch (code) { CODES(NUVEX_DETAIL_STATUS_SYMBOL_CASE) } \
  return {}
