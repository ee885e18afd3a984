// nlohmann-json as the oracle of the plug-in's own hyperparameter values: the
// plug-in's map in nlohmann's form, and a comparison that, unlike nlohmann's
// operator==, tells number kinds apart (1 signed from 1 unsigned) and doubles
// by their bits (0.0 from -0.0).
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "invector_faster/hyperparameters.hpp"

namespace json_oracle {

inline nlohmann::json to_nlohmann(const invector_faster::JsonValue& value);

inline nlohmann::json to_nlohmann(const invector_faster::JsonObject& object) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : object) out[key] = to_nlohmann(value);
  return out;
}

inline nlohmann::json to_nlohmann(const invector_faster::JsonValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, invector_faster::JsonArray>) {
          nlohmann::json out = nlohmann::json::array();
          for (const invector_faster::JsonValue& element : v) out.push_back(to_nlohmann(element));
          return out;
        } else if constexpr (std::is_same_v<T, invector_faster::JsonObject>) {
          return to_nlohmann(v);
        } else {
          return nlohmann::json(v);
        }
      },
      value.variant());
}

// The same value, kinds and bits included. Keys are compared in order.
inline bool identical(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::number_float:
      return std::bit_cast<uint64_t>(a.get<double>()) == std::bit_cast<uint64_t>(b.get<double>());
    case nlohmann::json::value_t::array:
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!identical(a[i], b[i])) return false;
      }
      return true;
    case nlohmann::json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i.key() != j.key() || !identical(i.value(), j.value())) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace json_oracle
