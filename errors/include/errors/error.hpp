// The shared error value: an owned message, optionally wrapping the error it
// came from (a nuvex::DriverError when the GPU layer failed). Success is the
// absence of an error: rt::Result<T> is std::expected<T, rt::Error>.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace rt {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps `source`, whose text form (to_string()) becomes the message.
  template <class E>
  static Error wrapping(E source) {
    Error error(source.to_string());
    error.source_ = std::make_shared<const Holder<E>>(std::move(source));
    return error;
  }

  const std::string& message() const noexcept { return message_; }

  // The wrapped error if it is an E, else null.
  template <class E>
  const E* source_as() const noexcept {
    auto* holder = dynamic_cast<const Holder<E>*>(source_.get());
    return holder ? &holder->value : nullptr;
  }
  bool has_source() const noexcept { return source_ != nullptr; }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class E>
  struct Holder final : HolderBase {
    explicit Holder(E v) : value(std::move(v)) {}
    E value;
  };

  std::string message_;
  std::shared_ptr<const HolderBase> source_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace rt
