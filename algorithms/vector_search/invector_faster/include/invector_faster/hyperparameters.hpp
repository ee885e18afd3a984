// The hyperparameters an algorithm is handed: a JSON object of the plug-in's
// own small value type. Destroying one makes no heap request but the releases
// of what it holds, so it cannot fail when the heap is exhausted.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace invector_faster {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Keys in byte order, each once; found by a std::string_view as well.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// One JSON value, null when default-made. A number that is an integer fitting
// 64 bits keeps that kind, int64_t when negative and uint64_t otherwise;
// every other number is a double.
class JsonValue {
 public:
  using Variant = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string,
                               JsonArray, JsonObject>;

  JsonValue() = default;
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, JsonValue> && std::constructible_from<Variant, T>)
  JsonValue(T&& value) : value_(std::forward<T>(value)) {}

  const Variant& variant() const { return value_; }
  Variant& variant() { return value_; }

  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(value_);
  }
  // The value if it is a T, else null.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value_);
  }

  // Kinds count: 1 as int64_t is not 1 as uint64_t; doubles compare as
  // numbers (0.0 equals -0.0).
  bool operator==(const JsonValue&) const = default;

 private:
  Variant value_;
};

// A JSON object: string keys in byte order, each once.
using Hyperparameters = JsonObject;

}  // namespace invector_faster
